// zeltpublica: the vendor's publishing command. Builds NAME.zip from a build
// folder, signs it, uploads both files and records the version on the
// control database.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "platform/SistemaReal.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/EnviadorPasta.h"
#include "publisher/Historico.h"
#include "publisher/Publicacao.h"
#include "publisher/Terminal.h"
#include "signature/Minisign.h"

#include "report/Relatorio.h"

namespace {

using namespace zelt;
using namespace zelt::publica;

constexpr int Ok = 0, Falha = 1, Uso = 64;

const char* const TextoUso =
    "uso: zeltpublica [--ini ARQUIVO] [--no-delta] [--dry-run [--out PASTA] [--history PASTA]]\n"
    "                 NOME PASTA\n"
    "     zeltpublica [--ini ARQUIVO] --generate-key [--no-password] [ARQUIVO_DA_CHAVE]\n"
    "     zeltpublica [--ini ARQUIVO] report [opções do relatório]\n"
    "\n"
    "Publica o pacote NOME a partir de PASTA (que contém NOME.exe e os seus arquivos):\n"
    "cria NOME.zip, assina-o (NOME.zip.minisig), envia os dois ao FTP, guarda uma cópia no\n"
    "histórico (historico/NOME/VERSÃO.zip; ficam as últimas [publish] keep_versions, padrão 5),\n"
    "cria e envia os deltas NOME.VERSÃO.delta de cada versão do histórico para a nova e\n"
    "registra a versão em Atualizados. --no-delta: sem deltas (o histórico é mantido).\n"
    "--dry-run só cria e assina, na pasta de --out (padrão: a atual); com --history, os\n"
    "deltas também, das versões que essa pasta tem (arrumada como historico/NOME/).\n"
    "Configurações: --ini, senão $ZELTPUBLICA_INI, senão zeltpublica.ini ao lado do programa.\n"
    "A senha da chave vem de $ZELTPUBLICA_KEY_PASSWORD ou é pedida no terminal.\n";

int erro(const QString& texto) {
    std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    return Falha;
}

int uso(const QString& texto = {}) {
    if (!texto.isEmpty()) std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    std::fputs(TextoUso, stderr);
    return Uso;
}

QString arquivoIni(const std::optional<QString>& ini) {
    if (ini) return *ini;
    const QString env = qEnvironmentVariable("ZELTPUBLICA_INI");
    if (!env.isEmpty()) return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zeltpublica.ini");
}

// A relative secret_key is taken from the settings file's folder.
QString caminhoChave(const Configuracao& cfg) {
    const QString c =
        cfg.texto(QStringLiteral("security"), QStringLiteral("secret_key"), QString()).trimmed();
    if (c.isEmpty()) return {};
    return QFileInfo(c).isAbsolute() ? c : QFileInfo(cfg.arquivo()).absoluteDir().filePath(c);
}

void grava(const QString& caminho, const QByteArray& conteudo,
           QFileDevice::Permissions permissoes) {
    if (QFileInfo::exists(caminho))
        throw Erro(caminho + QStringLiteral(" já existe; não foi substituído"));
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(permissoes) ||
        f.write(conteudo) != conteudo.size() || !f.commit())
        throw Erro(QStringLiteral("não foi possível gravar ") + caminho);
}

int geraChave(const QString& secreta, bool semSenha) {
    const QString publica =
        (secreta.endsWith(QStringLiteral(".key")) ? secreta.chopped(4) : secreta) +
        QStringLiteral(".pub");
    if (QFileInfo::exists(secreta))
        return erro(secreta + QStringLiteral(" já existe; não foi substituído"));
    if (QFileInfo::exists(publica))
        return erro(publica + QStringLiteral(" já existe; não foi substituído"));
    const QByteArray senha =
        semSenha ? QByteArray() : senhaDaChave(QStringLiteral("Senha da nova chave"), true);
    if (!semSenha && senha.isEmpty())
        return erro(QStringLiteral("senha vazia; para uma chave sem senha use --no-password"));
    const assinatura::ParDeChaves par = assinatura::geraPar(senha);
    grava(secreta, par.arquivoSecreto, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    grava(publica, par.arquivoPublico,
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
              QFileDevice::ReadOther);
    const assinatura::ChavePublica pub = par.secreta.publica();
    std::printf(
        "chave secreta  %s\nchave pública  %s\nid da chave    %s\n\n"
        "No zeltupdate.ini de cada cliente:\n[security]\npublic_key=%s\n",
        qPrintable(secreta), qPrintable(publica), qPrintable(assinatura::idHex(pub.id)),
        qPrintable(pub.linha()));
    return Ok;
}

assinatura::ChaveSecreta leChave(const Configuracao& cfg) {
    const QString caminho = caminhoChave(cfg);
    if (caminho.isEmpty())
        throw Erro(QStringLiteral("[security] secret_key não definido em ") + cfg.arquivo());
    // Named in the settings, so a link is followed; a FIFO or a folder there
    // is refused, never waited on.
    QByteArray conteudo;
    QString motivo;
    if (leArquivoComum(caminho, conteudo, motivo, Links::Segue) != Leitura::Lido)
        throw Erro(QStringLiteral("chave secreta ilegível: %1: %2").arg(caminho, motivo));
    const QByteArray senha =
        assinatura::secretaCifrada(conteudo)
            ? senhaDaChave(QStringLiteral("Senha da chave ") + QFileInfo(caminho).fileName(), false)
            : QByteArray();
    return assinatura::leSecreta(conteudo, senha);
}

void resumo(const Preparado& p, bool enviado, const Publicado& r) {
    const QLocale local = QLocale::system();
    std::printf("%s  %s bytes\n  versão      %s\n  chave       %s\n  assinatura  %s\n",
                qPrintable(QFileInfo(p.arquivo).fileName()), qPrintable(local.toString(p.tamanho)),
                qPrintable(p.versao), qPrintable(p.idChave),
                qPrintable(QFileInfo(p.assinatura).fileName()));
    for (const DeltaFeito& d : r.deltas.feitos) {
        const QString tamanho = local.toString(d.tamanho);
        if (d.publicavel)
            std::printf(
                "  delta de %s  %s bytes  (%s %% do pacote)\n", qPrintable(d.de),
                qPrintable(tamanho),
                qPrintable(local.toString(
                    100.0 * double(d.tamanho) / double(std::max<qint64>(p.tamanho, 1)), 'f', 1)));
        else
            std::printf("  delta de %s  %s bytes  não publicado: não é menor que o pacote\n",
                        qPrintable(d.de), qPrintable(tamanho));
    }
    std::printf("  %s\n", enviado
                              ? "enviado ao FTP e versão registrada em Atualizados"
                              : qPrintable(QStringLiteral("ensaio: nada enviado; arquivos em ") +
                                           QFileInfo(p.arquivo).absolutePath()));
    for (const QString& a : r.avisos)
        std::fprintf(stderr, "zeltpublica: aviso: %s\n", a.toUtf8().constData());
}

int executa(const QStringList& args) {
    std::optional<QString> ini, saida, arquivoChave, historico;
    bool ensaio = false, gerar = false, semSenha = false, semDelta = false;
    QStringList posicionais;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto valor = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == QLatin1String("--ini")) {
            if (!(ini = valor())) return uso(QStringLiteral("--ini pede um arquivo"));
        } else if (a == QLatin1String("--out")) {
            if (!(saida = valor())) return uso(QStringLiteral("--out pede uma pasta"));
        } else if (a == QLatin1String("--history")) {
            if (!(historico = valor())) return uso(QStringLiteral("--history pede uma pasta"));
        } else if (a == QLatin1String("--no-delta")) {
            semDelta = true;
        } else if (a == QLatin1String("--dry-run")) {
            ensaio = true;
        } else if (a == QLatin1String("--generate-key")) {
            gerar = true;
        } else if (a == QLatin1String("--no-password")) {
            semSenha = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(TextoUso, stdout);
            return Ok;
        } else if (a == QLatin1String("report") && posicionais.isEmpty() && !gerar) {
            const Configuracao cfg = Configuracao::deArquivo(arquivoIni(ini));
            QTextStream relatorio(stdout);
            QTextStream erros(stderr);
            relatorio.setEncoding(QStringConverter::Utf8);
            erros.setEncoding(QStringConverter::Utf8);
            return zelt::relatorio::executa(cfg, args.mid(i + 1), relatorio, erros);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return uso(QStringLiteral("opção desconhecida: ") + a);
        } else {
            posicionais << a;
        }
    }
    // A password never comes from the command line.
    if (gerar) {
        if (posicionais.size() > 1 || ensaio || saida || historico || semDelta) return uso();
        QString chave = posicionais.value(0);
        if (chave.isEmpty()) chave = caminhoChave(Configuracao::deArquivo(arquivoIni(ini)));
        if (chave.isEmpty()) chave = QStringLiteral("zeltpublica.key");
        return geraChave(chave, semSenha);
    }
    if (posicionais.size() != 2 || semSenha || ((saida || historico) && !ensaio)) return uso();
    const QString nome = posicionais[0], pasta = posicionais[1];
    if (nome.contains(QLatin1Char('/')) || nome.isEmpty())
        return uso(QStringLiteral("nome de pacote inválido: ") + nome);

    const QString caminhoIni = arquivoIni(ini);
    if (!QFileInfo(caminhoIni).isFile())
        return erro(QStringLiteral("arquivo de configuração não encontrado: ") + caminhoIni);
    const Configuracao cfg = Configuracao::deArquivo(caminhoIni);
    const assinatura::ChaveSecreta chave = leChave(cfg);
    const QString pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');

    const int manter = versoesAManter(cfg);

    if (ensaio) {
        const QString pastaSaida = saida.value_or(QDir::currentPath());
        const Preparado p = prepara(nome, pasta, pastaSaida, chave, pastaPrograma);
        Publicado r;
        if (historico && !semDelta) {
            if (!QFileInfo(*historico).isDir())
                return erro(QStringLiteral("pasta do histórico não encontrada: ") + *historico);
            const std::unique_ptr<Enviador> origem = criaEnviadorPasta(*historico);
            QStringList de =
                versoesMantidas(versoesListadas(origem->lista(QString())), p.versao, manter);
            de.removeAll(p.versao);
            r.deltas = criaDeltas(p, *origem, QString(), de, chave, pastaPrograma, pastaSaida);
            r.avisos = r.deltas.avisos;
        }
        resumo(p, false, r);
        return Ok;
    }
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        return erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    const Preparado p = prepara(nome, pasta, trabalho.path(), chave, pastaPrograma);
    PausaReal pausa;
    BarraProgresso barra(stderr, QFileInfo(p.arquivo).fileName());
    std::unique_ptr<Enviador> enviador = criaEnviadorFtp(cfg, pausa, [&barra](const QString& l) {
        barra.termina();
        std::fprintf(stderr, "%s\n", l.toUtf8().constData());
    });
    OpcoesPublicacao opcoes;
    opcoes.manterVersoes = manter;
    opcoes.deltas = !semDelta;
    opcoes.chave = &chave;
    opcoes.pastaPrograma = pastaPrograma;
    opcoes.trabalho = trabalho.path();
    Publicado r;
    try {
        r = publicaERegistra(
            p, *enviador, cfg, [&](qint64 feito, qint64 total) { barra.atualiza(feito, total); },
            opcoes);
    } catch (...) {
        barra.termina();
        throw;
    }
    barra.termina();
    resumo(p, true, r);
    return Ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeltpublica"));
    try {
        return executa(QCoreApplication::arguments().mid(1));
    } catch (const std::exception& e) {
        return erro(mensagemDe(e));
    }
}
