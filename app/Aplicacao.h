#pragma once
// The application object: one entry point for errors that no step handles.
#include <QApplication>
#include <functional>

namespace zelt {

class Aplicacao : public QApplication {
    Q_OBJECT
  public:
    Aplicacao(int& argc, char** argv);
    void setManipulador(std::function<void(const QString&)> m) { manipulador_ = std::move(m); }
    bool notify(QObject* receptor, QEvent* evento) override;

  private:
    std::function<void(const QString&)> manipulador_;
};

}  // namespace zelt
