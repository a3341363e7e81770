#pragma once
// What zeltpublica needs of the vendor's terminal: a password asked without
// echo, and a progress bar.
#include <QByteArray>
#include <QElapsedTimer>
#include <QLocale>
#include <QString>
#include <cstdio>

namespace zelt::publica {

// Numbers as the vendor reads them, "4.103.545" and "0,4", whatever the
// system's locale: the report's pt_BR.
const QLocale& numerosBR();

// $ZELTPUBLICA_KEY_PASSWORD when set; otherwise asked on the controlling
// terminal with echo off (twice when `confirmar`). Throws zelt::Erro when
// there is no terminal to ask on, or the two answers differ.
QByteArray senhaDaChave(const QString& pergunta, bool confirmar);

// "[#####.....]  50%  1,2 de 2,4 MB NAME" on one line of a terminal,
// redrawn at most ten times a second; silent when the stream is no terminal.
class BarraProgresso {
  public:
    BarraProgresso(std::FILE* saida, QString rotulo);
    void atualiza(qint64 feito, qint64 total);
    void termina();
    // The line for a count, as drawn.
    static QString linha(const QString& rotulo, qint64 feito, qint64 total, int largura = 30);

  private:
    std::FILE* saida_;
    QString rotulo_;
    bool terminal_;
    bool desenhou_ = false;
    QElapsedTimer desde_;
};

}  // namespace zelt::publica
