#include "publisher/Publicacao.h"

#include <QFileInfo>

#include "contract/Servidor.h"
#include "control/Controle.h"
#include "control/Mysql.h"
#include "platform/Erro.h"
#include "publisher/Historico.h"

namespace zelt::publica {

void envia(const Preparado& p, Enviador& enviador, const Enviador::Progresso& progresso) {
    enviaPar(enviador, p.arquivo, QFileInfo(p.arquivo).fileName(), p.assinatura, progresso);
}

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
    Publicado r;
    try {
        envia(p, enviador, progresso);
        guardaNoHistorico(p, enviador);
        if (opcoes.deltas && opcoes.chave) {
            r.deltas = deltasDoHistorico(p, enviador, pastaHistorico(p.nome), opcoes.manterVersoes,
                                         *opcoes.chave, opcoes.pastaPrograma, opcoes.trabalho);
            enviaDeltas(r.deltas, enviador);
        }
    } catch (const std::exception& e) {
        throw Erro(mensagemDe(e) + QStringLiteral("; a versão não foi registrada em Atualizados"));
    }
    registraVersao(cfg, p.nome, p.versao);
    QStringList publicados;
    for (const DeltaFeito& d : r.deltas.feitos)
        if (d.publicavel) publicados << d.de;
    r.avisos = r.deltas.avisos +
               podaHistorico(enviador, p.nome, p.versao, opcoes.manterVersoes, publicados);
    return r;
}

}  // namespace zelt::publica
