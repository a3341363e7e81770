// Hostile inputs for the SQL lexer: generated scripts whose statements are
// known, and every prefix of a small corpus of real-looking scripts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "maintenance/LexicoSql.h"
#include "maintenance/Roteiro.h"

using namespace zelt::sql;

namespace {

// Seeded generator of SQL scripts whose correct split is known in advance; one seed always gives
// the same script, so a seed shown by SCOPED_TRACE can be replayed.
class Gerador {
  public:
    explicit Gerador(unsigned semente) : rng_(semente) {}

    // Uniform integer in [0, n-1]; n must be at least 1. For example, ate(7) picks one of the
    // seven fragment kinds.
    int ate(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Characters that upset a naive splitter.
    QString recheio(QChar evitar) {
        // Characters that can end a text, comment or statement too early. The body takes 0 to 7 of
        // them.
        static const QString perigosos = QStringLiteral("a;'\"-/*^ \n\tq");
        QString s;
        for (int i = ate(8); i > 0; --i) {
            QChar c = perigosos[ate(int(perigosos.size()))];
            // A character equal to the delimiter is written twice, so "'" inside a quoted text
            // becomes "''" and the text never closes early. Passing u'\0' doubles nothing, because
            // the table has no NUL.
            if (c == evitar) s += c;  // doubled: stands for itself
            s += c;
        }
        return s;
    }

    QString fragmento() {
        switch (ate(7)) {
            case 0:
                return QLatin1Char('\'') + recheio(u'\'') + QLatin1Char('\'');
            case 1:
                return QLatin1Char('"') + recheio(u'"') + QLatin1Char('"');
            case 2: {
                QString c = recheio(u'\0');
                c.replace(QStringLiteral("*/"), QStringLiteral("* /"));
                if (c.endsWith(u'*')) c += u' ';
                return QStringLiteral("/*") + c + QStringLiteral("*/");
            }
            case 3: {
                QString c = recheio(u'\0');
                // With no newline in the body, the line comment ends only at the appended '\n'.
                c.remove(u'\n');
                return QStringLiteral("--") + c + QLatin1Char('\n');
            }
            case 4:
                // Removing '}' means "}'" can appear only at the end, while quotes and ';' stay
                // inside the q-text.
                return QStringLiteral("q'{") + recheio(u'\0').remove(u'}') + QStringLiteral("}'");
            case 5:
                return QStringLiteral("(X, 1.5e3)");
            default:
                return QStringLiteral("COL_%1").arg(ate(100));
        }
    }

    QString comandoSimples() {
        QString s = QStringLiteral("UPDATE T SET A =");
        // ate(4) gives 0..3 and the loop runs down to 0 inclusive, so each UPDATE carries 1 to 4
        // fragments.
        for (int i = ate(4); i >= 0; --i) s += QLatin1Char(' ') + fragmento();
        return s;
    }

    QString comando() {
        // Three times in four the result is a plain UPDATE. Otherwise it is a procedure whose
        // inner ';' terminators must stay inside its body.
        if (ate(4) != 0) return comandoSimples();
        // A body: its inner terminators must not split it.
        QString s =
            QStringLiteral("CREATE OR ALTER PROCEDURE P_%1 AS DECLARE VARIABLE V INTEGER; BEGIN ")
                .arg(ate(100));
        // The procedure gets 1 to 3 inner blocks, each with its own nested BEGIN...END or
        // CASE...END.
        for (int i = ate(3); i >= 0; --i) {
            if (ate(2))
                s += QStringLiteral("IF (1 = 1) THEN BEGIN ") + comandoSimples() +
                     QStringLiteral("; END ");
            else
                s += QStringLiteral("V = CASE WHEN V = 1 THEN 2 END; ") + comandoSimples() + u';' +
                     u' ';
        }
        return s + QStringLiteral("END");
    }

    QString separador() {
        // The empty separator lets a terminator touch its statement, and "\r\n" exercises CRLF.
        // Only whitespace is used, since the expected text is trimmed.
        static const char* const seps[] = {"", " ", "\n", "\r\n", "\t \n"};
        return QString::fromLatin1(seps[ate(5)]);
    }

  private:
    std::mt19937 rng_;
};

TEST(ManutencaoLexicoFuzz, ScriptsGeradosSeparamOndeDevem) {
    for (unsigned semente = 1; semente <= 400; ++semente) {
        SCOPED_TRACE(semente);
        Gerador g(semente);
        QStringList esperados;
        QString script;
        // One script in three switches to "^^". The SET TERM line itself yields no step, and ';'
        // no longer splits anything.
        const bool comSetTerm = g.ate(3) == 0;
        if (comSetTerm) script += QStringLiteral("SET TERM ^^ ;\n");
        const QString term = comSetTerm ? QStringLiteral("^^") : QStringLiteral(";");
        // Each script has 1 to 6 statements.
        for (int i = g.ate(6); i >= 0; --i) {
            const QString c = g.comando();
            // Trimming matters when a line comment is the last fragment: its trailing '\n' is not
            // part of the statement text.
            esperados << c.trimmed();
            script += g.separador() + c + g.separador() + term;
        }
        if (g.ate(2))
            script += g.separador();
        else
            script.chop(term.size());  // the last one may lack its terminator

        const std::vector<Passo> passos = analisaRoteiro(script);
        QStringList obtidos;
        for (const Passo& p : passos) {
            EXPECT_EQ(int(p.tipo), int(Passo::Tipo::Comando));
            obtidos << p.texto;
        }
        // ASSERT stops at the first failing seed and prints the whole script.
        ASSERT_EQ(obtidos, esperados) << script.toStdString();
    }
}

QStringList corpus() {
    QStringList textos;
    QDir d(QStringLiteral(ZELT_SOURCE_DIR "/tests/maintenance/corpus"));
    // Every *.sql file is read in name order. A file that fails to open is skipped; the size check
    // in the tests catches an empty corpus.
    for (const QString& nome : d.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile f(d.filePath(nome));
        if (f.open(QIODevice::ReadOnly)) textos << QString::fromUtf8(f.readAll());
    }
    return textos;
}

// Every prefix of every script: the lexer always ends, moves forward, and
// its pieces tile the text.
TEST(ManutencaoLexicoFuzz, PrefixosDoCorpusTerminamEAvancam) {
    const QStringList textos = corpus();
    ASSERT_GE(textos.size(), 2);
    for (const QString& texto : textos) {
        // The cut runs up to size() inclusive, so the whole text is also tested.
        for (qsizetype corte = 0; corte <= texto.size(); ++corte) {
            const QStringView v = QStringView(texto).left(corte);
            // Both terminators are tried on every prefix, whatever SET TERM the text contains.
            for (const char16_t* term : {u";", u"^"}) {
                qsizetype pos = 0;
                for (;;) {
                    const Trecho t = proximoComando(v, pos, QStringView(term));
                    ASSERT_EQ(t.inicio, pos);
                    ASSERT_LE(t.inicio, t.fim);
                    ASSERT_LE(t.fim, t.proximo);
                    ASSERT_LE(t.proximo, v.size());
                    // Incompleto must consume everything left, which is also what ends the loop.
                    if (t.resposta == Resposta::Incompleto) {
                        ASSERT_EQ(t.proximo, v.size());
                        break;
                    }
                    // A Comando must move forward, and its terminator must sit exactly in [fim,
                    // proximo). Without this the loop could spin for ever.
                    ASSERT_GT(t.proximo, pos);
                    ASSERT_EQ(v.mid(t.fim, t.proximo - t.fim), QStringView(term));
                    pos = t.proximo;
                }
            }
            try {
                analisaRoteiro(v);
            } catch (const std::exception&) {
                // A cut inside "SET TERM ^" may leave a malformed SET; that is a clean failure.
            }
        }
    }
}

TEST(ManutencaoLexicoFuzz, CorpusInteiro) {
    const QStringList textos = corpus();
    ASSERT_GE(textos.size(), 2);
    QStringList primeiros;
    std::size_t total = 0;
    for (const QString& t : textos) {
        const auto passos = analisaRoteiro(t);
        total += passos.size();
        // Keeps the first two space-separated words of each step, so the checks below can match
        // statement kinds.
        for (const auto& p : passos) primeiros << p.texto.section(u' ', 0, 1).simplified();
    }
    // comandos_do_fornecedor.sql: 4 statements; esquema: dialect, table,
    // generator, set generator, trigger, procedure, commit, insert.
    EXPECT_EQ(total, 12u) << primeiros.join(u'|').toStdString();
    EXPECT_TRUE(primeiros.contains(QStringLiteral("CREATE PROCEDURE")));
    EXPECT_TRUE(primeiros.contains(QStringLiteral("execute block")));
}

}  // namespace
