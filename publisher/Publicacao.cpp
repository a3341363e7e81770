#include "publisher/Publicacao.h"

#include "contract/Servidor.h"
#include "control/Controle.h"
#include "control/Mysql.h"
#include "platform/Erro.h"
#include "publisher/Historico.h"

namespace zelt::publica {

namespace {

// The published pair of one package swapped for the new one, whose files
// wait under their temporary names; the previous pair waits under
// nomeAnterior until the rows are written.
class Troca {
  public:
    Troca(Enviador& enviador, const Preparado& p)
        : enviador_(enviador),
          p_(p),
          finais_{arquivoPacote(p.nome), arquivoAssinatura(arquivoPacote(p.nome))} {}

    // The published pair aside, each checked there, then the new pair in
    // place (colocaNoLugar). Throws zelt::Erro.
    void coloca() {
        for (int i = 0; i < 2; ++i) {
            const QString& f = finais_[i];
            const qint64 antes = enviador_.tamanho(f);
            if (antes < 0) continue;  // nothing published under that name
            const QString aside = nomeAnterior(f);
            apagaSemErro(enviador_, {aside});  // left by a run that died
            try {
                enviador_.renomeia(f, aside);
            } catch (const std::exception& e) {
                throw Erro(QStringLiteral("renomear %1 falhou; o pacote publicado não mudou: %2")
                               .arg(f, mensagemDe(e)));
            }
            // a server that reports a rename it never made fails here,
            // before anything new takes a published name
            if (const QString falta = confereTamanho(enviador_, aside, antes); !falta.isEmpty())
                throw Erro(
                    QStringLiteral("conferência de %1 no servidor depois de renomear falhou: %2")
                        .arg(aside, falta));
            afastado_[i] = antes;
        }
        colocou_ = true;
        colocaNoLugar(enviador_, p_.arquivo, finais_[0], p_.assinatura);
    }

    // After a failure: the previous pair back under the final names (where
    // there was none, the new file removed), and no temporary name left.
    // Empty, or what could not be put back.
    QString desfaz() {
        QStringList falhas;
        for (int i = 0; i < 2; ++i) {
            const QString& f = finais_[i];
            if (afastado_[i] < 0) {
                if (colocou_) apagaSemErro(enviador_, {f});
                continue;
            }
            QString falta;
            try {
                enviador_.renomeia(nomeAnterior(f), f);
                falta = confereTamanho(enviador_, f, afastado_[i]);
            } catch (const std::exception& e) {
                falta = mensagemDe(e);
            }
            if (!falta.isEmpty()) falhas << f + QStringLiteral(": ") + falta;
        }
        apagaSemErro(enviador_, {nomeTemporario(finais_[0]), nomeTemporario(finais_[1])});
        return falhas.join(QStringLiteral("; "));
    }

    // Once the rows are written: the previous pair goes.
    QStringList confirma() {
        QStringList avisos;
        for (int i = 0; i < 2; ++i) {
            if (afastado_[i] < 0) continue;
            try {
                enviador_.apaga(nomeAnterior(finais_[i]));
            } catch (const std::exception& e) {
                avisos << QStringLiteral("não foi possível apagar %1: %2")
                              .arg(nomeAnterior(finais_[i]), mensagemDe(e));
            }
        }
        return avisos;
    }

  private:
    Enviador& enviador_;
    const Preparado& p_;
    const QString finais_[2];
    qint64 afastado_[2] = {-1, -1};  // the size moved aside, -1 when none
    bool colocou_ = false;
};

}  // namespace

QString nomeAnterior(const QString& remoto) { return remoto + QStringLiteral(".anterior"); }

void registraVersao(const Configuracao& cfg, const QString& nome, const QString& versao) {
    // the updater's parameter set, TLS included
    mysql::Conexao con;
    ParametrosControle(con, cfg);
    try {
        con.Connect();
        mysql::Query q(con);
        q.setSQL(QStringLiteral("SELECT Atu_id FROM Atualizados WHERE Atu_sistema=:psistema"));
        q.ParamByName(QStringLiteral("psistema")).setAsString(nome);
        q.Open();
        const bool existe = !q.Eof();
        q.Close();
        con.ExecuteDirect(
            existe
                ? QStringLiteral("UPDATE Atualizados SET Atu_versao = ") + mysql::textoSql(versao) +
                      QStringLiteral(" WHERE Atu_sistema = ") + mysql::textoSql(nome)
                : QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES (") +
                      mysql::textoSql(nome) + QStringLiteral(", ") + mysql::textoSql(versao) +
                      QStringLiteral(")"));
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("registro da versão no banco de controle falhou: ") +
                   mensagemDe(e));
    }
}

Publicado publicaERegistra(const Preparado& p, Enviador& enviador, const Configuracao& cfg,
                           const Enviador::Progresso& progresso, const OpcoesPublicacao& opcoes) {
    const QString naoRegistrada = QStringLiteral("; a versão não foi registrada em Atualizados");
    Publicado r;
    try {
        guardaNoHistorico(p, enviador, progresso);
        if (opcoes.deltas && opcoes.chave) {
            r.deltas = deltasDoHistorico(p, enviador, pastaHistorico(p.nome), opcoes.manterVersoes,
                                         *opcoes.chave, opcoes.pastaPrograma, opcoes.trabalho);
            enviaDeltas(r.deltas, enviador);
        }
        enviaTemporarios(enviador, p.arquivo, arquivoPacote(p.nome), p.assinatura, progresso);
    } catch (const std::exception& e) {
        throw Erro(mensagemDe(e) + naoRegistrada);
    }
    // What customers read changes from here on, together or not at all.
    Troca troca(enviador, p);
    try {
        troca.coloca();
        if (opcoes.liberacao) opcoes.liberacao->grava();
        registraVersao(cfg, p.nome, p.versao);
    } catch (const std::exception& e) {
        if (opcoes.liberacao) opcoes.liberacao->desfaz();
        const QString naoReposto = troca.desfaz();
        throw Erro(mensagemDe(e) + naoRegistrada +
                   (naoReposto.isEmpty()
                        ? QString()
                        : QStringLiteral("; o pacote anterior não pôde ser reposto (%1): "
                                         "publique de novo")
                              .arg(naoReposto)));
    }
    if (opcoes.liberacao) opcoes.liberacao->confirma();
    QStringList publicados;
    for (const DeltaFeito& d : r.deltas.feitos)
        if (d.publicavel) publicados << d.de;
    r.avisos = r.deltas.avisos + troca.confirma() +
               podaHistorico(enviador, p.nome, p.versao, opcoes.manterVersoes, publicados);
    return r;
}

}  // namespace zelt::publica
