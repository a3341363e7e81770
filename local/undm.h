#pragma once
// The data module: the local database connection with its transaction and
// the company query, and the facts that several steps share.
#include <QString>
#include <functional>

#include "local/Firebird.h"
#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Estacao.h"

namespace zelt {

class Tdm : public Estacao {
  public:
    Tdm(Ambiente& amb, const Configuracao& cfg);
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Opens con from "host.txt", "server.txt" and "firebird.txt" of the
    // current directory. fechaControle closes the control connection first.
    // A failed opening is shown in the standard error box; con stays closed.
    void DataModuleCreate(const std::function<void()>& fechaControle = {});

    // Columns of the current row of qrempresa.
    CampoEmpresa campoEmpresa();

    fb::Conexao con;
    fb::Transacao tran;
    fb::Query qrempresa;

  private:
    Ambiente& amb_;
    QString senhaPadrao_;
};

// The first line of a text file as written (no trimming, no line break).
// false when the file does not exist; raises when it exists but cannot be
// read or is not a regular file (a link, a FIFO, a folder), naming it.
bool lePrimeiraLinha(const QString& arquivo, QString& linha);

// The text up to the first line break, or all of it; UTF-8, else Latin-1.
QString primeiraLinha(QByteArray dados);

}  // namespace zelt
