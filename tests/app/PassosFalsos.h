/*
 * Update steps for tests: each step called by name is recorded in chamadas, in call order, and
 * answers from switches set beforehand, all of which default to success. Failures react in
 * different ways: a warning box for missing DLLs, two beeps when offline, the notice and then an
 * Erro on registration, an Erro for the named package, or a count of packages not installed. tela
 * and amb are held by reference, not owned, so both must outlive the object.
 */
#pragma once
// Update steps that only record what was asked of them, with switches for
// each way a step can fail.
#include <QStringList>

#include "app/Passos.h"
#include "local/Ambiente.h"
#include "local/Erro.h"
#include "local/Tela.h"

namespace zelt::teste {

struct PassosFalsos : PassosAtualizacao {
    PassosFalsos(Tela& t, Ambiente& a) : tela(t), amb(a) {}

    // Each run resets the failed-package count to zero, while inicios keeps counting runs.
    void iniciaExecucao() override {
        ++inicios;
        falhos = 0;
    }
    bool VerificaDLLs() override {
        chamadas << "VerificaDLLs";
        if (!dlls)
            amb.mensagens->mostra(QStringLiteral("Está faltando alguma das DLLs necessárias para "
                                                 "executar este programa corretamente"),
                                  QStringLiteral("AVISO"));
        return dlls;
    }
    bool ConectadoInternet() override {
        chamadas << "ConectadoInternet";
        // Going offline sounds the two beeps through the environment's beeper before returning
        // false.
        if (!online) doisBipes(*amb.bipe);
        return online;
    }
    // Not recorded in chamadas, so call-order checks do not see it; the same holds for
    // RegistraProblema and pacotesFalhos.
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
        // The notice is shown before the throw, so a failed registration still leaves it up.
        tela.alertaMostra(QStringLiteral("Aguarde..."));
        if (registroFalha) throw Erro(QStringLiteral("falha no registro"));
    }
    bool ConectaFTP() override {
        chamadas << "ConectaFTP";
        return ftp;
    }
    void AtualizaSistema(const QString& s) override {
        chamadas << "AtualizaSistema:" + s;
        // The hook runs before the failure checks, so it sees even the package that is about to
        // throw. The match with pacoteQueFalha is exact.
        if (aoAtualizar) aoAtualizar(s);
        if (s == pacoteQueFalha) throw Erro(mensagemFalha);
        // handled inside the step: a box, the old executable kept, the run goes on
        if (pacotesQueNaoInstalam.contains(s)) ++falhos;
    }
    void desconectaFTP() override { chamadas << "desconectaFTP"; }
    void ConfereBancoDados() override { chamadas << "ConfereBancoDados"; }
    // Problems are kept apart from chamadas, in the order they were reported.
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
