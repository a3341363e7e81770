#pragma once
// Update steps that only record what was asked of them, with switches for
// each way a step can fail. The library check and the connection check run
// the real probes on seams of their own (a folder with or without the
// libraries, a network state), so what those probes show and sound is the
// product's, not the fake's.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "run/Passos.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "local/Sondas.h"
#include "platform/Ambiente.h"
#include "platform/Tela.h"
#include "tests/support/AmbienteTeste.h"

namespace zelt::teste {

struct PassosFalsos : PassosAtualizacao {
    PassosFalsos(Tela& t, Ambiente& a) : tela(t), amb(a) {}

    void iniciaExecucao() override {
        ++inicios;
        falhos = 0;
    }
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
    void RegistraCliente() override {
        chamadas << "RegistraCliente";
        tela.alertaMostra(QStringLiteral("Aguarde..."));
        if (registroFalha) throw Erro(QStringLiteral("falha no registro"));
    }
    bool ConectaFTP() override {
        chamadas << "ConectaFTP";
        return ftp;
    }
    void AtualizaSistema(const QString& s) override {
        chamadas << "AtualizaSistema:" + s;
        if (aoAtualizar) aoAtualizar(s);
        if (s == pacoteQueFalha) throw Erro(mensagemFalha);
        // handled inside the step: a box, the old executable kept, the run goes on
        if (pacotesQueNaoInstalam.contains(s)) ++falhos;
    }
    void desconectaFTP() override { chamadas << "desconectaFTP"; }
    void ConfereBancoDados() override { chamadas << "ConfereBancoDados"; }
    void RegistraProblema(const QString& m) override { problemas << m; }
    int pacotesFalhos() const override { return falhos; }

    Tela& tela;
    Ambiente& amb;
    bool dlls = true, online = true, local = true, ftp = true, registroFalha = false;
    QString empresa = QStringLiteral("ACME Comércio LTDA");
    QString pacoteQueFalha;
    QStringList pacotesQueNaoInstalam;
    int falhos = 0, inicios = 0;
    QString mensagemFalha = QStringLiteral("Falha no pacote");
    std::function<void(const QString&)> aoAtualizar;
    QStringList chamadas;
    QStringList problemas;
};

}  // namespace zelt::teste
