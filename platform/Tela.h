#pragma once
// The status places of the main window, as the steps see them. The main
// window implements this; tests record it.
#include <QString>
#include <QStringList>

namespace zelt {

class Tela {
  public:
    virtual ~Tela() = default;
    // "Log": append one line to the off-screen run log Memo1.
    virtual void logMemo1(const QString& linha) = 0;
    // Set and repaint at once.
    virtual void setLabel1(const QString& texto) = 0;
    virtual void setLabel2(const QString& texto) = 0;
    virtual void setLbempresa(const QString& texto) = 0;
    // The gauge Barra: minimum 0.
    virtual void setBarraVisivel(bool visivel) = 0;
    virtual void setBarraMaximo(qint64 maximo) = 0;
    virtual void setBarraPosicao(qint64 posicao) = 0;
    virtual qint64 barraMaximo() const = 0;
    // Memo2, the queue of predefined commands.
    virtual void memo2Limpa() = 0;
    virtual void memo2Adiciona(const QString& texto) = 0;
    virtual QStringList memo2Linhas() const = 0;
    // The wait notice frmalerta.
    virtual void alertaMostra(const QString& texto) = 0;
    virtual void alertaFecha() = 0;
};

}  // namespace zelt
