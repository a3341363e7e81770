#pragma once
// Whole files read and written in one call, for the tests' fixtures.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

namespace zelt::teste {

// The file's bytes; "<ausente>" when it cannot be read.
inline QByteArray le(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return "<ausente>";
    return f.readAll();
}

inline void escreve(const QString& caminho, const QByteArray& bytes) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << caminho.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << caminho.toStdString();
}

// The file's modification time; set after its last write, which would move
// it again.
inline void dataDoArquivo(const QString& caminho, const QDateTime& quando) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << caminho.toStdString();
    ASSERT_TRUE(f.setFileTime(quando, QFileDevice::FileModificationTime)) << caminho.toStdString();
}

}  // namespace zelt::teste
