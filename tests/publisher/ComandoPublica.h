#pragma once
// Running the zeltpublica command in the tests: the process, its settings
// file, and an FTP server of its own (honest or lying) per test.
#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>

#include "platform/Configuracao.h"

namespace zelt::teste {

struct ResultadoDoComando {
    int codigo = -1;
    QString out, err;
};

// `setsid`: no controlling terminal, so nothing can wait on a prompt. The
// settings come only from --ini.
inline ResultadoDoComando rodaZeltpublica(
    const QStringList& args, const QString& pasta,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    const QString& programa = QStringLiteral("/usr/bin/setsid")) {
    QProcess p;
    QProcessEnvironment e = env;
    e.remove(QStringLiteral("ZELTPUBLICA_INI"));
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(pasta);
    p.start(programa, programa.endsWith(QLatin1String("setsid"))
                          ? QStringList{QStringLiteral(ZELTPUBLICA)} + args
                          : args);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) p.kill();
    p.waitForFinished();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// name -> (contents, mtime) of every file entry, read with libzip.
inline std::map<QString, std::pair<QByteArray, qint64>> entradas(const QString& zip) {
    std::map<QString, std::pair<QByteArray, qint64>> r;
    int erro = 0;
    zip_t* z = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &erro);
    if (!z) return r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        QByteArray dados(static_cast<qsizetype>(st.size), '\0');
        if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, dados.data(), st.size);
            zip_fclose(f);
        }
        r[QString::fromUtf8(st.name)] = {dados, static_cast<qint64>(st.mtime)};
    }
    zip_discard(z);
    return r;
}

// The settings as an ini file's text.
inline QByteArray textoIni(const Configuracao& cfg) {
    QString secao, texto;
    for (const auto& [chave, valor] : cfg.valores()) {
        const QString atual = chave.section(QLatin1Char('/'), 0, 0);
        if (atual != secao) texto += QLatin1Char('[') + (secao = atual) + QStringLiteral("]\n");
        texto += chave.section(QLatin1Char('/'), 1) + QLatin1Char('=') + valor + QLatin1Char('\n');
    }
    return texto.toUtf8();
}

// tests/publisher/ftp-mentiroso.py serving `raiz` to editor/senha-ftp, with
// one of its lies ("nenhuma": an honest server), until destroyed.
class FtpMentiroso {
  public:
    FtpMentiroso(const QString& raiz, const QString& mentira) {
        processo_.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(ZELT_SOURCE_DIR "/tests/publisher/ftp-mentiroso.py"),
                         QStringLiteral("editor"), QStringLiteral("senha-ftp"), raiz, mentira});
        if (processo_.waitForReadyRead(30000)) porta_ = processo_.readLine().trimmed().toInt();
    }
    ~FtpMentiroso() {
        processo_.kill();
        processo_.waitForFinished();
    }
    FtpMentiroso(const FtpMentiroso&) = delete;
    FtpMentiroso& operator=(const FtpMentiroso&) = delete;

    // 0 when it did not start.
    int porta() const { return porta_; }
    // [ftp] settings that reach it.
    void configura(Configuracao& cfg) const {
        cfg.define(QStringLiteral("ftp"), QStringLiteral("port"), QString::number(porta_));
        cfg.define(QStringLiteral("ftp"), QStringLiteral("user"), QStringLiteral("editor"));
        cfg.define(QStringLiteral("ftp"), QStringLiteral("password"), QStringLiteral("senha-ftp"));
        cfg.define(QStringLiteral("ftp"), QStringLiteral("timeout"), QStringLiteral("20"));
    }

  private:
    QProcess processo_;
    int porta_ = 0;
};

}  // namespace zelt::teste
