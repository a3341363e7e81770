#pragma once
// Update steps that only record what was asked of them, with switches for
// each way a step can fail. The library check and the connection check run
// the real probes on seams of their own (a folder with or without the
// libraries, a network state), so what those probes show and sound is the
// product's, not the fake's. What the run shows around the steps (the wait
// notice, the counts) is the run's own: the fakes show nothing.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "local/Sondas.h"
#include "platform/Ambiente.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "run/Passos.h"
#include "tests/support/AmbienteTeste.h"

namespace zelt::teste {

struct PassosFalsos : PassosAtualizacao {
    explicit PassosFalsos(Ambiente& a) : amb(a) {}

    bool VerificaDLLs() override {
        chamadas << "VerificaDLLs";
        QTemporaryDir pasta;
        if (dlls) {
            for (const QString& nome : DLLsNecessarias())
                if (!QFile(pasta.filePath(nome)).open(QIODevice::WriteOnly))
                    throw Erro(QStringLiteral("fixture: ") + nome);
        }
        Ambiente a = amb;
        a.pastaPrograma = pasta.path() + QLatin1Char('/');
        return zelt::VerificaDLLs(a);
    }
    bool ConectadoInternet() override {
        chamadas << "ConectadoInternet";
        RedeFalsa rede;
        rede.ok = online;
        Ambiente a = amb;
        a.rede = &rede;
        return zelt::ConectadoInternet(a);
    }
    bool localConectado() override { return local; }
    QString leEmpresa() override {
        chamadas << "leEmpresa";
        return empresa;
    }
    void fechaEmpresa() override { chamadas << "fechaEmpresa"; }
    void fechaControle() override { chamadas << "fechaControle"; }
    bool ConectaControle() override {
        chamadas << "ConectaControle";
        return true;
    }
    void RegistraCliente(QString& ListaSistemas) override {
        chamadas << "RegistraCliente";
        if (registroFalha) throw Erro(QStringLiteral("falha no registro"));
        if (!sistemasDoCliente.isEmpty()) ListaSistemas = sistemasDoCliente;
    }
    bool ConectaFTP() override {
        chamadas << "ConectaFTP";
        return ftp;
    }
    ResultadoPacote AtualizaSistema(const QString& s, const QString& lista) override {
        chamadas << "AtualizaSistema:" + s;
        listasVistas << lista;
        if (aoAtualizar) aoAtualizar(s);
        if (s == pacoteQueFalha) throw Erro(mensagemFalha);
        // handled inside the step: a box, the old executable kept, the run goes on
        if (pacotesQueNaoInstalam.contains(s))
            return {ResultadoPacote::Desfecho::Falhou, QStringLiteral("não instalou")};
        if (pacotesRecusados.contains(s))
            return {ResultadoPacote::Desfecho::Recusado, QStringLiteral("recusado")};
        return {ResultadoPacote::Desfecho::Instalado, {}};
    }
    void desconectaFTP() override { chamadas << "desconectaFTP"; }
    void ConfereBancoDados() override { chamadas << "ConfereBancoDados"; }
    void RegistraProblema(const QString& m) override { problemas << m; }

    Ambiente& amb;
    bool dlls = true, online = true, local = true, ftp = true, registroFalha = false;
    QString empresa = QStringLiteral("ACME Comércio LTDA");
    QString pacoteQueFalha;
    QStringList pacotesQueNaoInstalam, pacotesRecusados;
    QString sistemasDoCliente;  // what the control database lists for the client
    QString mensagemFalha = QStringLiteral("Falha no pacote");
    std::function<void(const QString&)> aoAtualizar;
    QStringList chamadas;
    QStringList problemas;
    QStringList listasVistas;  // ListaSistemas as each package step got it
};

}  // namespace zelt::teste
