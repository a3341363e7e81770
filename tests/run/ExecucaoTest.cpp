// The update run without its window: the order of what it shows, when the
// button is held, how it ends, how it handles an error, and what a second run
// or a busy folder gets.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "local/undm.h"
#include "platform/Diario.h"
#include "platform/Erro.h"
#include "run/Execucao.h"
#include "run/TravaPasta.h"
#include "tests/run/PassosFalsos.h"
#include "tests/support/AmbienteTeste.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

class PainelFalso : public TelaGravada<PainelExecucao> {
  public:
    void setAtualizarHabilitado(bool h) override { eventos << (h ? "botao:on" : "botao:off"); }
};

struct Nucleo {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm{f.amb, cfg};
    PainelFalso painel;
    Execucao run{f.amb, dm, painel};
    PassosFalsos passos{f.amb};
    Nucleo() { run.setPassos(&passos); }
    bool executa() { return run.executa(); }
};

const QString kAviso = QStringLiteral("AVISO");

struct CasoRodada {
    const char* nome;
    std::function<void(PassosFalsos&)> prepara;
    QStringList eventos;  // what the panel saw, in order
    std::vector<Caixa> caixas;
    int bipes;
    int status;
    bool pedeFim;
};

const QStringList kRegistro{"lbempresa:",
                            "botao:off",
                            "botao:off",
                            "memo1:Iniciando...",
                            "lbempresa:Lendo dados da empresa...",
                            "memo1:Lendo dados da empresa...",
                            "lbempresa:ACME Comércio LTDA",
                            "alerta:Aguarde..."};
// A run that reaches its end, whatever became of each package.
const QStringList kRunCompleta = kRegistro + QStringList{"memo1:Conectando Zeltware",
                                                         "alerta-fecha",
                                                         "memo1:Baixando os arquivos",
                                                         "memo1:Desconectando do FTP",
                                                         "memo1:Conferindo o banco de dados",
                                                         "label1:Atualização concluída",
                                                         "botao:on"};

TEST(NucleoExecucao, ShowsItsStepsInOrderAndHoldsTheButtonWhileWorking) {
    const CasoRodada casos[] = {
        {"complete", [](PassosFalsos&) {}, kRunCompleta, {}, 2, saida::Concluida, false},
        {"a package not installed",
         [](PassosFalsos& p) { p.pacotesQueNaoInstalam = {"ZeltDraco"}; },
         kRunCompleta,
         {},
         2,
         saida::PacoteFalhou,
         false},
        {"a package refused",
         [](PassosFalsos& p) { p.pacotesRecusados = {"ZeltLyra"}; },
         kRunCompleta,
         {},
         2,
         saida::PacoteFalhou,
         false},
        // the button stays as it was: the check comes before it is held
        {"libraries missing",
         [](PassosFalsos& p) { p.dlls = false; },
         {"lbempresa:"},
         {{"Está faltando alguma das DLLs necessárias para executar este programa corretamente",
           kAviso}},
         0,
         saida::NaoConcluida,
         false},
        {"off-line",
         [](PassosFalsos& p) { p.online = false; },
         {"lbempresa:", "botao:off", "botao:on"},
         {{"Não está conectado a internet", kAviso}},
         2,
         saida::NaoConcluida,
         false},
        {"registration failed",
         [](PassosFalsos& p) { p.registroFalha = true; },
         kRegistro + QStringList{"alerta-fecha", "memo1:Baixando os arquivos",
                                 "memo1:Desconectando do FTP", "memo1:Conferindo o banco de dados",
                                 "label1:Atualização concluída", "botao:on"},
         {{"Ocorreu algum problema na comunicação com servidor externo", kAviso}},
         2,
         saida::Concluida,
         true},
        {"FTP refused",
         [](PassosFalsos& p) { p.ftp = false; },
         kRegistro + QStringList{"memo1:Conectando Zeltware", "alerta-fecha", "botao:on"},
         {{"Não conectou na pasta FTP", kAviso}},
         0,
         saida::NaoConcluida,
         false},
        {"local database closed",
         [](PassosFalsos& p) { p.local = false; },
         {"lbempresa:", "botao:off", "botao:off", "memo1:Iniciando...",
          "memo1:Baixando os arquivos", "memo1:Desconectando do FTP",
          "memo1:Conferindo o banco de dados", "label1:Atualização concluída", "botao:on"},
         {},
         2,
         saida::Concluida,
         false},
    };
    for (const CasoRodada& c : casos) {
        SCOPED_TRACE(c.nome);
        Nucleo n;
        c.prepara(n.passos);
        ASSERT_TRUE(n.executa());
        EXPECT_EQ(n.painel.eventos, c.eventos);
        EXPECT_EQ(n.f.mensagens.caixas, c.caixas);
        EXPECT_EQ(static_cast<int>(n.f.bipe.bipes.size()), c.bipes);
        EXPECT_EQ(n.run.statusSaida(), c.status);
        EXPECT_EQ(n.run.concluida(), c.status != saida::NaoConcluida);
        EXPECT_EQ(n.run.fimPedido(), c.pedeFim);
        EXPECT_FALSE(n.run.emExecucao());
        EXPECT_TRUE(n.passos.problemas.isEmpty());
    }
}

// Every package step gets the list of systems as the registration left it,
// and the run counts what the steps report, afresh on each run.
TEST(NucleoExecucao, PassesTheListOfSystemsAndCountsEachFailedPackageOnce) {
    Nucleo n;
    Diario log(n.f.pasta.filePath("z.log"));
    n.f.amb.diario = &log;
    n.passos.sistemasDoCliente = "ZeltOrion;ZeltLyra";
    n.passos.pacotesQueNaoInstalam = {"ZeltOrion"};
    n.passos.pacotesRecusados = {"ZeltDraco"};
    ASSERT_TRUE(n.executa());
    EXPECT_EQ(n.passos.listasVistas, QStringList(4, "ZeltOrion;ZeltLyra"));
    EXPECT_EQ(n.run.estado().ListaSistemas, "ZeltOrion;ZeltLyra");
    EXPECT_EQ(n.run.estado().pacotesFalhos, 2);
    EXPECT_EQ(n.run.statusSaida(), saida::PacoteFalhou);
    n.passos.pacotesQueNaoInstalam.clear();
    n.passos.pacotesRecusados.clear();
    ASSERT_TRUE(n.executa());
    EXPECT_EQ(n.run.estado().pacotesFalhos, 0);
    EXPECT_EQ(n.run.statusSaida(), saida::Concluida);
    QFile f(log.caminho());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray texto = f.readAll();
    EXPECT_TRUE(texto.contains("package ZeltOrion not installed: não instalou"));
    EXPECT_TRUE(texto.contains("package ZeltDraco not installed: recusado"));
    EXPECT_TRUE(texto.contains("run ends: completed, 2 package(s) failed, status 2"));
    EXPECT_TRUE(texto.contains("run ends: completed, 0 package(s) failed, status 0"));
}

// An error of a step: its box, the button back and the problem report, all
// from the run; the run ends not completed.
TEST(NucleoExecucao, ErrorsGoToTheHandlerAndAnErrorRunEndsNotCompleted) {
    Nucleo n;
    // a completed run first: the next run must not inherit its outcome
    ASSERT_TRUE(n.executa());
    ASSERT_EQ(n.run.statusSaida(), saida::Concluida);
    n.passos.pacoteQueFalha = QStringLiteral("ZeltCygnus");
    n.painel.eventos.clear();
    ASSERT_TRUE(n.executa());
    EXPECT_EQ(n.f.mensagens.caixas, (std::vector<Caixa>{{"Falha no pacote", ""}}));
    EXPECT_EQ(n.passos.problemas, QStringList{"Falha no pacote"});
    EXPECT_EQ(n.painel.eventos.last(), "botao:on");
    EXPECT_EQ(n.painel.eventos.count("botao:on"), 1);
    EXPECT_EQ(n.run.statusSaida(), saida::NaoConcluida);
    EXPECT_FALSE(n.run.emExecucao());
    EXPECT_EQ(n.passos.chamadas.count("VerificaDLLs"), 2);
}

TEST(NucleoExecucao, OneRunAtATime) {
    Nucleo n;
    bool interna = true;
    bool emExecucao = false;
    // a second start while the first run works is ignored
    n.passos.aoAtualizar = [&](const QString& s) {
        if (s != "ZeltOrion") return;
        emExecucao = n.run.emExecucao();
        interna = n.run.executa();
    };
    ASSERT_TRUE(n.executa());
    EXPECT_TRUE(emExecucao);
    EXPECT_FALSE(interna);
    EXPECT_EQ(n.passos.chamadas.count("VerificaDLLs"), 1);
    EXPECT_EQ(n.run.statusSaida(), saida::Concluida);
    n.passos.aoAtualizar = nullptr;

    // a folder locked by another copy: a box, no steps, not completed
    TravaPasta outra(n.f.amb.pastaPrograma);
    ASSERT_EQ(outra.obtem(), TravaPasta::Resultado::Obtida);
    Nucleo m;
    m.f.amb.pastaPrograma = n.f.amb.pastaPrograma;
    ASSERT_TRUE(m.executa());
    EXPECT_EQ(
        m.f.mensagens.caixas,
        (std::vector<Caixa>{{"Já existe uma atualização em andamento nesta pasta.", kAviso}}));
    EXPECT_TRUE(m.passos.chamadas.isEmpty());
    EXPECT_EQ(m.run.statusSaida(), saida::NaoConcluida);

    // no steps: nothing runs
    Nucleo vazio;
    vazio.run.setPassos(nullptr);
    EXPECT_FALSE(vazio.executa());
}

QByteArray nome(const QString& s) { return QFile::encodeName(s); }

QString erroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return mensagemDe(e);
    }
    return {};
}

// What others may leave at the lock's name: refused at once with the reason,
// never waited on, never followed.
TEST(TravaPasta, WhatStandsAtTheLockNameIsRefusedWithoutWaiting) {
    const struct {
        const char* nome;
        std::function<void(const QString& trava, const QString& fora)> prepara;
        const char* motivo;
    } casos[] = {
        {"FIFO", [](const QString& t, const QString&) { ::mkfifo(nome(t).constData(), 0644); },
         "não é um arquivo comum"},
        {"link to a file",
         [](const QString& t, const QString& fora) {
             QFile f(fora);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ::symlink(nome(fora).constData(), nome(t).constData());
         },
         "é um link simbólico"},
        {"dangling link",
         [](const QString& t, const QString& fora) {
             ::symlink(nome(fora).constData(), nome(t).constData());
         },
         "é um link simbólico"},
        {"folder", [](const QString& t, const QString&) { QDir().mkdir(t); }, "directory"},
        // removing it instead would let the next copy lock a new file while
        // another still holds this one
        {"second name of a file elsewhere",
         [](const QString& t, const QString& fora) {
             QFile f(fora);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_EQ(::link(nome(fora).constData(), nome(t).constData()), 0);
         },
         "tem outro nome (link físico)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir pasta, outra;
        const QString trava = pasta.filePath(".zeltupdate.lock");
        const QString fora = outra.filePath("alvo");
        c.prepara(trava, fora);
        const bool foraExistia = QFileInfo::exists(fora);
        TravaPasta t(pasta.path() + "/", outra.path());
        const QString erro = erroDe([&] { t.obtem(); });
        EXPECT_TRUE(erro.startsWith("Não foi possível abrir " + trava + ": "))
            << erro.toStdString();
        EXPECT_TRUE(erro.contains(c.motivo)) << erro.toStdString();
        EXPECT_FALSE(t.obtida());
        EXPECT_EQ(QFileInfo::exists(fora), foraExistia);
        EXPECT_TRUE(QFileInfo(trava).exists() || QFileInfo(trava).isSymLink());  // left as it was
        // nothing taken elsewhere instead
        EXPECT_EQ(QDir(outra.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                  foraExistia ? 1 : 0);
    }

    // the run: a box that says why, captioned as the busy folder's, a problem
    // report, no steps
    Nucleo n;
    ::mkfifo(nome(n.f.amb.pastaPrograma + ".zeltupdate.lock").constData(), 0644);
    ASSERT_TRUE(n.executa());
    const QString motivo = "Não foi possível abrir " + n.f.amb.pastaPrograma +
                           ".zeltupdate.lock: não é um arquivo comum";
    EXPECT_EQ(n.f.mensagens.caixas, (std::vector<Caixa>{{motivo, kAviso}}));
    EXPECT_EQ(n.passos.problemas, QStringList{motivo});
    EXPECT_TRUE(n.passos.chamadas.isEmpty());
    EXPECT_EQ(n.run.statusSaida(), saida::NaoConcluida);
}

// Runs `f` in a child process as a user who cannot write a folder of mode
// 0555: nobody when the tests run as root, this user otherwise. Its answer
// comes back as text.
QString comoUsuarioSemEscrita(const std::function<QString()>& f) {
    int tubo[2];
    if (::pipe(tubo) != 0) return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tubo[0]);
        QString r;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            r = "setuid";
        } else {
            try {
                r = f();
            } catch (const std::exception& e) {
                r = "erro: " + mensagemDe(e);
            }
        }
        const QByteArray b = r.toUtf8();
        [[maybe_unused]] const auto n = ::write(tubo[1], b.constData(), b.size());
        ::_exit(0);
    }
    ::close(tubo[1]);
    QByteArray b;
    char bloco[512];
    ssize_t n;
    while ((n = ::read(tubo[0], bloco, sizeof bloco)) > 0) b.append(bloco, n);
    ::close(tubo[0]);
    ::waitpid(pid, nullptr, 0);
    return QString::fromUtf8(b);
}

// A program folder the user cannot write: the lock is taken in the runtime
// folder, under the folder's device and inode, and still excludes a second copy.
TEST(TravaPasta, AFolderTheUserCannotWriteLocksInTheRuntimeFolder) {
    QTemporaryDir raiz;
    ::chmod(nome(raiz.path()).constData(), 0755);
    const QString programa = raiz.filePath("programa");
    const QString reserva = raiz.filePath("reserva");
    const QString aberta = raiz.filePath("aberta");
    QDir().mkdir(programa);
    QDir().mkdir(reserva);
    QDir().mkdir(aberta);
    const uid_t dono = ::geteuid() == 0 ? 65534 : ::geteuid();
    for (const QString& p : {reserva, aberta}) {
        ASSERT_EQ(::chown(nome(p).constData(), dono, static_cast<gid_t>(-1)), 0);
    }
    ::chmod(nome(programa).constData(), 0555);
    ::chmod(nome(reserva).constData(), 0700);
    ::chmod(nome(aberta).constData(), 0777);  // a runtime folder others may enter
    struct stat st {};
    ASSERT_EQ(::stat(nome(programa).constData(), &st), 0);
    const QString esperado = QStringLiteral("%1/zeltupdate-%2-%3.lock")
                                 .arg(reserva)
                                 .arg(static_cast<qulonglong>(st.st_dev))
                                 .arg(static_cast<qulonglong>(st.st_ino));

    const QString r = comoUsuarioSemEscrita([&] {
        QStringList l;
        TravaPasta primeira(programa + "/", reserva);
        l << QString::number(primeira.obtem() == TravaPasta::Resultado::Obtida)
          << primeira.caminho() << QString::number(primeira.motivoReserva().isEmpty());
        TravaPasta segunda(programa + "/", reserva);
        l << QString::number(segunda.obtem() == TravaPasta::Resultado::Ocupada);
        primeira.libera();
        l << QString::number(segunda.obtem() == TravaPasta::Resultado::Obtida);
        TravaPasta exposta(programa + "/", aberta);
        l << erroDe([&] { exposta.obtem(); });
        return l.join('|');
    });
    EXPECT_EQ(r,
              QStringList({"1", esperado, "0", "1", "1",
                           "Não foi possível abrir " + aberta + ": a pasta não é só deste usuário"})
                  .join('|'));
    EXPECT_FALSE(QFileInfo::exists(programa + "/.zeltupdate.lock"));
    EXPECT_TRUE(QFileInfo(esperado).isFile());

    // a folder that can be written keeps its own file
    QTemporaryDir gravavel;
    TravaPasta propria(gravavel.path() + "/", reserva);
    ASSERT_EQ(propria.obtem(), TravaPasta::Resultado::Obtida);
    EXPECT_EQ(propria.caminho(), gravavel.filePath(".zeltupdate.lock"));
    EXPECT_TRUE(propria.motivoReserva().isEmpty());
}

// A signal ends the run before its next step: no box, no problem report, and
// an error of the step that was cut short is not one either. So does an end
// asked for while a download waited to be tried again.
TEST(NucleoExecucao, AnInterruptedRunStopsBeforeItsNextStepAndDoesNotComplete) {
    const struct {
        const char* nome;
        bool etapaFalha;
        bool pausaCortada;
    } casos[] = {{"the step returns", false, false},
                 {"the step fails as it is cut short", true, false},
                 {"the step's pause is cut", false, true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Nucleo n;
        Diario log(n.f.pasta.filePath("z.log"));
        n.f.amb.diario = &log;
        n.passos.aoAtualizar = [&](const QString& s) {
            if (s != "ZeltLyra") return;
            if (c.pausaCortada) throw PausaCortada{};
            n.run.interrompe();
        };
        if (c.etapaFalha) {
            n.passos.pacoteQueFalha = "ZeltLyra";
            n.passos.mensagemFalha = "Operação FTP interrompida";
        }
        ASSERT_TRUE(n.executa());
        EXPECT_EQ(
            n.passos.chamadas.mid(n.passos.chamadas.indexOf("ConectaFTP")),
            (QStringList{"ConectaFTP", "AtualizaSistema:ZeltOrion", "AtualizaSistema:ZeltLyra"}));
        EXPECT_TRUE(n.f.mensagens.caixas.empty());
        EXPECT_TRUE(n.passos.problemas.isEmpty());
        EXPECT_EQ(n.run.statusSaida(), saida::NaoConcluida);
        EXPECT_FALSE(n.run.emExecucao());
        QFile f(log.caminho());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("run ends: interrupted, 0 package(s) failed, status 1"));

        // the next run starts afresh
        n.passos.aoAtualizar = nullptr;
        n.passos.pacoteQueFalha.clear();
        ASSERT_TRUE(n.executa());
        EXPECT_EQ(n.run.statusSaida(), saida::Concluida);
    }
}

}  // namespace
