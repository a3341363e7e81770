#pragma once
// The figures of the fleet report, read from the control database, and the
// three ways of showing them.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <vector>

namespace zelt::mysql {
class Conexao;
}

namespace zelt::relatorio {

struct Contagem {
    QString nome;
    qint64 computadores = 0;
};

struct Pacote {
    QString nome;
    QString publicado;  // the stamp as stored
    QDateTime publicadoEm;
    qint64 atualizados = 0;  // latest install at or after the publication
    qint64 atrasados = 0;    // installed, but before it
    qint64 nunca = 0;        // no install of this package at all
};

struct ClienteAtrasado {
    qint64 cliente = 0;
    QString nome;
    QString documento;
    qint64 computadores = 0;
};

struct Problema {
    QString mensagem;
    qint64 ocorrencias = 0;
    qint64 clientes = 0;
    QDateTime ultima;
};

struct PacoteIlegivel {
    QString nome;
    QString publicado;
};

// Rows whose texts do not read: shown apart, never dropped.
struct Ilegiveis {
    qint64 acessos = 0;                   // Ace_Data_horario
    qint64 instalacoes = 0;               // Upd_data + Upd_hora
    qint64 datasProblemas = 0;            // Pro_Data_Hora, any date
    qint64 mensagensProblemas = 0;        // fewer than four separators, in the period
    std::vector<PacoteIlegivel> pacotes;  // Atu_versao
    qint64 total() const {
        return acessos + instalacoes + datasProblemas + mensagensProblemas +
               static_cast<qint64>(pacotes.size());
    }
};

struct Frota {
    int dias = 30;
    QDateTime agora;
    QDateTime inicio;  // agora minus dias; the period is [inicio, ...)

    qint64 clientes = 0;
    qint64 vistos = 0;               // distinct client + computer with an access in the period
    qint64 vistosCliente0 = 0;       // of those, under client 0 (the run that created the client)
    qint64 naoVistos = 0;            // known pairs whose last access is before the period
    std::vector<Contagem> versoes;   // Ace_Versao of each seen computer's last access
    std::vector<Contagem> sistemas;  // Ace_Windows, likewise
    std::vector<Pacote> pacotes;
    std::vector<ClienteAtrasado> maisAtrasados;  // at most five
    std::vector<Problema> problemas;
    std::vector<std::pair<QDate, qint64>> problemasPorDia;  // every day of the period
    qint64 problemasNoPeriodo = 0;
    Ilegiveis ilegiveis;
};

// A version stamp "yy.mm.dd.hh.mm" as a local date and time; invalid when the
// text is not one.
QDateTime dataDaVersao(const QString& estampa);

// Reads every figure over an open connection. Raises zelt::Erro.
Frota levanta(mysql::Conexao& con, int dias, const QDateTime& agora);

QString comoTexto(const Frota& f);
QByteArray comoJson(const Frota& f);
QString comoHtml(const Frota& f);

}  // namespace zelt::relatorio
