#include "publisher/Publicacao.h"

#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include "archive/tsqZip.h"
#include "contract/Carimbo.h"
#include "control/Controle.h"
#include "control/Mysql.h"
#include "platform/Erro.h"
#include "publisher/Historico.h"

namespace zelt::publica {

namespace {

QString barra(QString pasta) {
    if (!pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return pasta;
}

void empacota(const QString& nome, const QString& pasta, const QString& zip,
              const QString& pastaPrograma) {
    TtsqZip z(nullptr, pastaPrograma);
    z.ZipOptions().setRootDir(pasta);
    z.ZipOptions().RecurseSubDirs = TRecurseSubDir::rsdRecursive;
    // Level 9 made archives 0.3 % smaller at 1.7 times the time.
    z.ZipOptions().CompressLevel = TZipCompressLevel::zcl6;
    // The outputs of an earlier run in the same folder are not part of the package.
    const QStringList fora{nome + QStringLiteral(".zip"), nome + QStringLiteral(".zip.minisig")};
    auto saidaAnterior = [&nome](const QString& n) { return !versaoDoDelta(n, nome).isEmpty(); };
    QStringList arquivos;
    for (const QString& n :
         QDir(pasta).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!fora.contains(n) && !saidaAnterior(n)) arquivos << n;
    z.setFilesToZip(arquivos);
    z.setZipFileName(zip);
    const std::int32_t codigo = z.Execute();
    if (codigo != 0 || !QFileInfo(zip).isFile())
        throw Erro(QStringLiteral("não foi possível criar %1 (código %2 da biblioteca zip)")
                       .arg(QFileInfo(zip).fileName())
                       .arg(codigo));
}

void move(const QString& de, const QString& para) {
    QFile::remove(para);
    if (!QFile::rename(de, para)) throw Erro(QStringLiteral("não foi possível gravar ") + para);
}

}  // namespace

QString nomeTemporario(const QString& remoto) { return remoto + QStringLiteral(".part"); }

void gravaAssinatura(const assinatura::ChaveSecreta& chave, const QString& arquivo,
                     const QString& remoto, const QString& versao) {
    // The version is signed too, so that the FTP server alone cannot choose
    // which of our signed files a customer gets.
    const QByteArray comentario = QStringLiteral("timestamp:%1\tfile:%2\tversion:%3")
                                      .arg(QDateTime::currentSecsSinceEpoch())
                                      .arg(remoto, versao)
                                      .toUtf8();
    const QByteArray sig = assinatura::assina(chave, arquivo, comentario);
    // What we publish must pass the updater's own check.
    const assinatura::Assinatura lida = assinatura::leAssinatura(sig);
    assinatura::verifica(chave.publica(), lida, arquivo);
    if (!assinatura::comentarioNomeia(lida.comentario, remoto) ||
        assinatura::campoComentario(lida.comentario, QByteArrayLiteral("version")) !=
            versao.toUtf8())
        throw Erro(QStringLiteral("a assinatura não nomeia ") + remoto);
    QSaveFile s(arquivo + QStringLiteral(".minisig"));
    if (!s.open(QIODevice::WriteOnly) || s.write(sig) != sig.size() || !s.commit())
        throw Erro(QStringLiteral("não foi possível gravar a assinatura"));
}

QString versaoNoArquivo(const QString& zip, const QString& entrada) {
    int erro = 0;
    zip_t* z = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, &erro);
    if (!z) throw Erro(QStringLiteral("arquivo compactado ilegível: ") + zip);
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_int64_t i = zip_name_locate(z, entrada.toUtf8().constData(), 0);
    const bool achou = i >= 0 && zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                       (st.valid & ZIP_STAT_MTIME);
    zip_discard(z);
    if (!achou)
        throw Erro(QStringLiteral("%1 não está em %2").arg(entrada, QFileInfo(zip).fileName()));
    // libzip reads the archive's DOS date as local time, as the extraction sets it.
    return VersaoDeDataHora(QDateTime::fromSecsSinceEpoch(st.mtime));
}

Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma) {
    const QString exe = barra(pasta) + nome + QStringLiteral(".exe");
    if (!QFileInfo(exe).isFile())
        throw Erro(QStringLiteral("não há %1.exe em %2").arg(nome, pasta));
    if (!QDir().mkpath(saida))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + saida);

    // Built beside the final names, moved there only when complete.
    QTemporaryDir trabalho(barra(saida) + QStringLiteral(".zeltpublica-XXXXXX"));
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta de trabalho em ") + saida);
    const QString remoto = nome + QStringLiteral(".zip");
    const QString zip = trabalho.filePath(remoto);
    empacota(nome, pasta, zip, pastaPrograma);

    Preparado p;
    p.nome = nome;
    p.versao = versaoNoArquivo(zip, nome + QStringLiteral(".exe"));
    gravaAssinatura(chave, zip, remoto, p.versao);

    p.arquivo = barra(saida) + remoto;
    p.assinatura = p.arquivo + QStringLiteral(".minisig");
    // A signature never stands beside an archive it does not belong to.
    QFile::remove(p.assinatura);
    move(zip, p.arquivo);
    move(zip + QStringLiteral(".minisig"), p.assinatura);
    p.tamanho = QFileInfo(p.arquivo).size();
    p.idChave = assinatura::idHex(chave.id);
    return p;
}

void envia(const Preparado& p, Enviador& enviador, const Enviador::Progresso& progresso) {
    enviaPar(enviador, p.arquivo, QFileInfo(p.arquivo).fileName(), p.assinatura, progresso);
}

void enviaPar(Enviador& enviador, const QString& local, const QString& remoto,
              const QString& localAssinatura, const Enviador::Progresso& progresso) {
    const QString zip = remoto;
    const QString sig = remoto + QStringLiteral(".minisig");
    const QString zipTemp = nomeTemporario(zip), sigTemp = nomeTemporario(sig);
    auto limpa = [&](const QStringList& nomes) {
        for (const QString& n : nomes) {
            try {
                enviador.apaga(n);
            } catch (const std::exception&) {
                // never there, or the server refuses: the error that matters is the first one
            }
        }
    };
    auto passo = [](const QString& oque, const std::exception& e) {
        return Erro(oque + QStringLiteral(": ") + mensagemDe(e));
    };
    try {
        enviador.envia(local, zipTemp, progresso);
    } catch (const std::exception& e) {
        limpa({zipTemp});
        throw passo(QStringLiteral("envio de ") + zip + QStringLiteral(" falhou"), e);
    }
    try {
        enviador.envia(localAssinatura, sigTemp, {});
    } catch (const std::exception& e) {
        limpa({zipTemp, sigTemp});
        throw passo(QStringLiteral("envio de ") + sig + QStringLiteral(" falhou"), e);
    }
    // A server may answer 250 to RNTO and rename nothing: each final name is
    // checked before the next step, the archive before its signature goes up
    // beside it. The signature is small enough to be read back whole.
    auto confere = [&](const QString& nomeRemoto, const QString& arquivoLocal, bool leDeVolta,
                       const QStringList& restos) {
        QString falta;
        try {
            const qint64 esperado = QFileInfo(arquivoLocal).size();
            const qint64 informado = enviador.tamanho(nomeRemoto);
            if (informado < 0)
                falta = QStringLiteral("o servidor não informou o tamanho");
            else if (informado != esperado)
                falta = QStringLiteral("o servidor informa %1 bytes, foram enviados %2")
                            .arg(informado)
                            .arg(esperado);
            else if (leDeVolta) {
                QFile f(arquivoLocal);
                if (!f.open(QIODevice::ReadOnly))
                    throw Erro(QStringLiteral("não foi possível ler ") + arquivoLocal);
                if (enviador.baixa(nomeRemoto, esperado) != f.readAll())
                    falta = QStringLiteral("o conteúdo lido de volta difere do enviado");
            }
        } catch (const std::exception& e) {
            falta = mensagemDe(e);
        }
        if (falta.isEmpty()) return;
        limpa(restos);
        throw Erro(QStringLiteral("conferência de %1 no servidor depois de renomear falhou: %2")
                       .arg(nomeRemoto, falta));
    };
    try {
        enviador.renomeia(zipTemp, zip);
    } catch (const std::exception& e) {
        limpa({zipTemp, sigTemp});
        throw passo(QStringLiteral("renomear ") + zipTemp +
                        QStringLiteral(" falhou; o pacote publicado não mudou"),
                    e);
    }
    confere(zip, local, false, {zipTemp, sigTemp});
    try {
        enviador.renomeia(sigTemp, sig);
    } catch (const std::exception& e) {
        limpa({sigTemp});
        throw passo(
            QStringLiteral("renomear ") + sigTemp +
                QStringLiteral(" falhou; o arquivo novo está no servidor sem a sua assinatura, "
                               "publique de novo"),
            e);
    }
    confere(sig, localAssinatura, true, {zipTemp, sigTemp});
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
            const QString pasta = pastaHistorico(p.nome);
            QStringList de = versoesMantidas(versoesListadas(enviador.lista(pasta)), p.versao,
                                             opcoes.manterVersoes);
            de.removeAll(p.versao);
            r.deltas = criaDeltas(p, enviador, pasta, de, *opcoes.chave, opcoes.pastaPrograma,
                                  opcoes.trabalho);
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
