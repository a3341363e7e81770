#pragma once
// The figures of the fleet report, read from the control database.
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

// Among the computers seen in the period. From Instalados: current runs the
// published stamp, behind another one, never has no executable (NULL), not
// recorded has no row yet. Without the table (an older database): current
// installed at or after the publication, behind before it, never not at all.
struct Pacote {
    QString nome;
    QString publicado;  // the stamp as stored
    QDateTime publicadoEm;
    qint64 atualizados = 0;
    qint64 atrasados = 0;
    qint64 nunca = 0;
    qint64 semRegistro = 0;  // only from Instalados
    qint64 total() const { return atualizados + atrasados + nunca + semRegistro; }
};

struct VersaoRetirada {
    QString versao;
    QDateTime alterada;  // Lib_alterada; invalid when not recorded
};

// Release health of a package's published version.
struct Saude {
    QString nome;
    QString versao;
    bool temLinha = false;  // a Liberacoes row for the version; none: released to all
    int percentual = 100;
    bool pausada = false;
    bool retirada = false;
    QDateTime publicada;             // Lib_publicada; invalid: no comparison of problems
    qint64 clientesNaLiberacao = 0;  // bucket below the percentage
    qint64 clientesNela = 0;         // some computer of theirs runs the version
    qint64 clientesRetidos = 0;      // not on it, and outside the rollout or paused
    qint64 computadoresNela = 0;
    qint64 diasComparados = 0;   // the period after publication, in whole days (rounded up)
    qint64 problemasDepois = 0;  // from computers on the version, since its publication
    qint64 problemasAntes = 0;   // from the same computers, as long before it
    std::vector<VersaoRetirada> retiradas;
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

// Rows whose texts do not read, or whose dates lie after the report's
// moment: shown apart, never dropped.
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
    qint64 vistos = 0;            // distinct client + computer with an access in the period
    qint64 vistosCliente0 = 0;    // of those, only under client 0 (the run that created the client)
    qint64 fundidosCliente0 = 0;  // under client 0 and under a number: counted once, under it
    qint64 naoVistos = 0;         // known pairs whose last access is before the period
    std::vector<Contagem> versoes;   // Ace_Versao of each seen computer's last access
    std::vector<Contagem> sistemas;  // Ace_Windows, likewise
    bool deInstalados = false;       // the package counts come from the Instalados table
    bool temLiberacoes = false;      // the Liberacoes table exists
    std::vector<Pacote> pacotes;
    std::vector<Saude> saude;                    // one per readable package, in the same order
    std::vector<ClienteAtrasado> maisAtrasados;  // at most five
    std::vector<Problema> problemas;             // readable rows of the period, by message
    std::vector<std::pair<QDate, qint64>>
        problemasPorDia;            // the same rows, every day of the period
    qint64 problemasNoPeriodo = 0;  // the same rows: one count
    Ilegiveis ilegiveis;
};

// A version stamp "yy.mm.dd.hh.mm" as a local date and time; invalid when the
// text is not one.
QDateTime dataDaVersao(const QString& estampa);

// Reads every figure over an open connection. Raises zelt::Erro.
Frota levanta(mysql::Conexao& con, int dias, const QDateTime& agora);

}  // namespace zelt::relatorio
