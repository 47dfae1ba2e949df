#pragma once
// The guide's view model as QML reads it (Host.guide.<field>). Set from the pure model; `changed` is
// emitted only when something differs.
#include <QObject>
#include <QStringList>

#include "ui/core/guide_view_model.hpp"

namespace kestrune {

class GuideView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool done READ done NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString doneButton READ doneButton NOTIFY changed)
    Q_PROPERTY(QStringList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(bool hasHint READ hasHint NOTIFY changed)
    Q_PROPERTY(bool showsRestart READ showsRestart NOTIFY changed)
  public:
    using QObject::QObject;

    void set(const GuideViewModel& model);
    const GuideViewModel& model() const { return model_; }

    bool done() const { return model_.done; }
    QString title() const { return QString::fromStdString(model_.title); }
    QString subtitle() const { return QString::fromStdString(model_.subtitle); }
    QString doneButton() const { return QString::fromStdString(model_.doneButton); }
    QStringList steps() const;
    QString hint() const { return QString::fromStdString(model_.hint); }
    bool hasHint() const { return !model_.hint.empty(); }
    bool showsRestart() const { return model_.showsRestart; }

  signals:
    void changed();

  private:
    GuideViewModel model_;
    bool set_ = false;
};

}  // namespace kestrune
