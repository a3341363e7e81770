// The package step's decision and verdict as plain functions: facts in, a
// plan out; a downloaded file and its signature in, a verdict out.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "delivery/Decisao.h"
#include "delivery/VerificaPacote.h"
#include "signature/Minisign.h"
#include "tests/support/ArquivosTeste.h"

namespace zelt::teste {
namespace {

// Installed and published versions shared by the cases; the published one is later, so an
// installed package with an executable is behind.
const QByteArray Instalada = "26.11.01.10.00";
const QByteArray Publicada = "26.12.01.10.00";

// DADOS and names containing "dll" are flagged from the name alone. The installed version is set
// only when there is both an executable and a published version; otherwise it keeps its default.
FatosPacote fatos(const char* nome, bool exe, std::optional<QByteArray> publicada,
                  QByteArray instalada = Instalada) {
    FatosPacote f;
    f.nome = nome;
    f.dados = f.nome == "DADOS";
    f.biblioteca = f.nome.contains("dll");
    f.temExecutavel = exe;
    if (exe && publicada) f.instalada = instalada;
    f.publicada = std::move(publicada);
    return f;
}

// One line per source: "delta ZeltOrion.26.11.01.10.00.delta <- 26.11.01.10.00 = 26.12.01.10.00"
QStringList descreve(const PlanoPacote& p) {
    // Each source becomes "type remote as signedName = version <- from", with "-" when there is no
    // version and the arrow part only when de is set, for example "pacote X.zip as X.zip =
    // 26.12.01.10.00".
    QStringList l;
    for (const Fonte& f : p.fontes)
        l << QStringLiteral("%1 %2 as %3 = %4%5")
                 .arg(f.tipo == Fonte::Tipo::Delta ? "delta" : "pacote", f.remoto, f.nomeAssinado,
                      f.versao ? QString::fromLatin1(*f.versao) : QStringLiteral("-"),
                      f.de.isEmpty() ? QString() : " <- " + QString::fromLatin1(f.de));
    return l;
}

TEST(Decide, WhatComesAndFromWhere) {
    // The fields are positional. With the first field at 30, a bucket of 29 downloads and a bucket
    // of 30 does not. The pausada value downloads only when the client already has the version.
    const Liberacao retida{0, false, false}, pausada{100, true, false}, aberta{30, false, false};
    struct Caso {
        const char* nome;
        FatosPacote fatos;
        bool baixar;
        QStringList fontes;
        bool aviso = false;
        std::optional<QByteArray> substitui = std::nullopt;
    };
    // Adds the release facts to a base set of facts: the release state, the bucket, whether the
    // client already has the version, and the earlier versions on record.
    auto com = [](FatosPacote f, std::optional<Liberacao> l, int balde = 0, bool temVersao = false,
                  std::vector<QByteArray> anteriores = {}) {
        f.liberacao = l;
        f.balde = balde;
        f.clienteTemVersao = temVersao;
        f.anteriores = std::move(anteriores);
        return f;
    };
    const QString zip = "pacote ZeltOrion.zip as ZeltOrion.zip = ";
    const QString delta =
        "delta ZeltOrion.26.11.01.10.00.delta as ZeltOrion.26.11.01.10.00.delta = 26.12.01.10.00 "
        "<- 26.11.01.10.00";
    // An older install gets the delta from the installed version first, then the full zip, and
    // records the installed version as the one replaced. Installs that are up to date or newer
    // download nothing. A held-back package without an executable takes the first earlier version
    // from historico.
    const Caso casos[] = {
        {"sem_executavel", fatos("ZeltOrion", false, Publicada), true, {zip + Publicada}},
        {"mais_antigo",
         fatos("ZeltOrion", true, Publicada),
         true,
         {delta, zip + Publicada},
         false,
         Instalada},
        {"em_dia", fatos("ZeltOrion", true, Publicada, Publicada), false, {}},
        {"mais_novo", fatos("ZeltOrion", true, Publicada, "26.12.02.00.00"), false, {}},
        {"sem_linha", fatos("ZeltOrion", true, std::nullopt), true, {zip + "-"}},
        {"dados", fatos("DADOS", false, std::nullopt), true, {"pacote DADOS.zip as DADOS.zip = -"}},
        {"biblioteca",
         fatos("libmysql.dll", false, std::nullopt),
         true,
         {"pacote libmysql.dll as libmysql.dll = -"}},
        {"retido_com_executavel",
         com(fatos("ZeltOrion", true, Publicada), retida),
         false,
         {},
         true},
        {"retido_sem_executavel",
         com(fatos("ZeltOrion", false, Publicada), retida, 0, false,
             {"26.11.20.10.00", "26.10.01.10.00"}),
         true,
         {"pacote historico/ZeltOrion/26.11.20.10.00.zip as ZeltOrion.zip = 26.11.20.10.00",
          zip + Publicada},
         true},
        {"retido_sem_historico",
         com(fatos("ZeltOrion", false, Publicada), retida),
         true,
         {zip + Publicada}},
        {"balde_dentro",
         com(fatos("ZeltOrion", true, Publicada), aberta, 29),
         true,
         {delta, zip + Publicada},
         false,
         Instalada},
        {"balde_fora", com(fatos("ZeltOrion", true, Publicada), aberta, 30), false, {}, true},
        {"pausada_sem_a_versao",
         com(fatos("ZeltOrion", true, Publicada), pausada),
         false,
         {},
         true},
        {"pausada_com_a_versao",
         com(fatos("ZeltOrion", true, Publicada), pausada, 0, true),
         true,
         {delta, zip + Publicada},
         false,
         Instalada},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const PlanoPacote p = decide(c.fatos);
        EXPECT_EQ(p.baixar, c.baixar);
        EXPECT_EQ(descreve(p), c.fontes);
        // Only whether aviso is empty is compared; held-back and out-of-bucket rows must carry a
        // message.
        EXPECT_EQ(!p.aviso.isEmpty(), c.aviso) << p.aviso.toStdString();
        EXPECT_EQ(p.substitui, c.substitui);
    }
}

TEST(Decide, TheSiteListAndItsExemptions) {
    struct Caso {
        const char* nome;
        const char* computador;
        const char* lista;
        bool naLista;
    };
    // List entries are separated by ";" and matched ignoring ASCII case. The computer-name
    // exemption holds only in exact upper case, and AtualizadorBD and DADOS count as listed even
    // with an empty list.
    const Caso casos[] = {
        {"ZeltOrion", "CAIXA01", "ZeltLyra;zeltorion", true},
        {"ZeltOrion", "CAIXA01", "ZeltLyra", false},
        {"ZeltOrion", "ZELTWARE", "", true},
        {"ZeltOrion", "zeltware", "", false},
        {"AtualizadorBD", "CAIXA01", "", true},
        {"DADOS", "CAIXA01", "", true},
        {"Dados", "CAIXA01", "", false},
        // only A to Z fold: "ção" is not "ÇÃO"
        {"Ação", "CAIXA01", "AÇÃO", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " " + c.computador + " " + c.lista);
        EXPECT_EQ(naListaDoCliente(QString::fromUtf8(c.nome), QString::fromUtf8(c.computador),
                                   QString::fromUtf8(c.lista)),
                  c.naLista);
    }
}

TEST(Verifica, TheVerdictOnAFileAndItsSignature) {
    QTemporaryDir dir;
    const QString arquivo = dir.filePath("ZeltOrion.zip");
    escreve(arquivo, "o pacote");
    // Two fresh key pairs: a signature from the second must fail against the first pair's public
    // key.
    const assinatura::ParDeChaves par = assinatura::geraPar({});
    const assinatura::ParDeChaves outra = assinatura::geraPar({});
    const auto assinado = [&](const assinatura::ParDeChaves& k, const QByteArray& comentario) {
        return AssinaturaBaixada{assinatura::assina(k.secreta, arquivo, comentario), {}};
    };
    const QByteArray bom = "timestamp:1765000000\tfile:ZeltOrion.zip\tversion:" + Publicada;
    // chave holds the first pair's public key; semChave means no key is configured, and ilegivel
    // means a key is configured but cannot be read.
    ChaveConfigurada chave{true, par.secreta.publica()};
    const ChaveConfigurada semChave{false, std::nullopt}, ilegivel{true, std::nullopt};
    // Expected name and version, with no installed signature to compare against.
    const Esperado esperado{"ZeltOrion.zip", Publicada, std::nullopt};
    const QString id = assinatura::idHex(par.secreta.id);
    struct Caso {
        const char* nome;
        ChaveConfigurada chave;
        AssinaturaBaixada baixada;
        Esperado esperado;
        const char* motivo;  // "": accepted
        std::optional<qint64> assinadoEm = std::nullopt;
    };
    // With no key configured, a file is accepted even without a signature. With a key, missing,
    // foreign, mismatched or older signatures are refused, except that an older timestamp passes
    // when the installed record holds the same version.
    const Caso casos[] = {
        {"sem_chave", semChave, {{}, "assinatura ausente"}, esperado, ""},
        {"chave_ilegivel",
         ilegivel,
         {{}, "assinatura ausente"},
         esperado,
         "a chave pública da configuração é inválida"},
        {"ausente", chave, {{}, "assinatura ausente"}, esperado, "assinatura ausente"},
        {"boa", chave, assinado(par, bom), esperado, "", 1765000000},
        {"outra_chave", chave, assinado(outra, bom), esperado, nullptr},
        {"outro_arquivo", chave, assinado(par, "timestamp:1\tfile:ZeltLyra.zip"), esperado,
         "a assinatura é de outro arquivo"},
        {"outra_versao", chave, assinado(par, "timestamp:1\tfile:ZeltOrion.zip\tversion:1"),
         esperado, "versão assinada diferente da publicada"},
        {"mais_antiga",
         chave,
         assinado(par, bom),
         {"ZeltOrion.zip", Publicada, AssinaturaInstalada{1765000001, id, "26.11.01.10.00"}},
         "assinatura mais antiga que a do pacote instalado"},
        // the version recorded, signed again earlier
        {"mesma_versao",
         chave,
         assinado(par, bom),
         {"ZeltOrion.zip", Publicada, AssinaturaInstalada{1765000001, id, Publicada}},
         "",
         1765000000},
        {"lixo", chave, {"untrusted comment: x\nlixo\n", {}}, esperado, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Veredito v = verifica(c.chave, c.baixada, arquivo, c.esperado);
        if (!c.motivo) {
            // refused for a reason of the signature format's own
            EXPECT_FALSE(v.aceito);
            EXPECT_FALSE(v.motivo.isEmpty());
            continue;
        }
        // An empty expected reason means acceptance, and the actual reason must then be empty too.
        EXPECT_EQ(v.aceito, QByteArray(c.motivo).isEmpty()) << v.motivo.toStdString();
        EXPECT_EQ(v.motivo, QString::fromUtf8(c.motivo));
        // A record comes only from an accepted, actually verified signature; sem_chave is accepted
        // but produces no record.
        EXPECT_EQ(v.registro.has_value(), c.assinadoEm.has_value());
        if (v.registro && c.assinadoEm) {
            // what is recorded: the time, the verifying key, the signed version
            EXPECT_EQ(*v.registro, (AssinaturaInstalada{*c.assinadoEm, id, Publicada}));
        }
    }
    // the bytes it covers changed after signing
    const AssinaturaBaixada antes = assinado(par, bom);
    // Overwriting the file after signing must make the same signature fail.
    escreve(arquivo, "outro pacote");
    EXPECT_FALSE(verifica(chave, antes, arquivo, esperado).aceito);
}

}  // namespace
}  // namespace zelt::teste
