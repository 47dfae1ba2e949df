#include "ui/qt/guide_view.hpp"

namespace kestrune {

void GuideView::set(const GuideViewModel& model) {
    if (set_ && model == model_) return;
    set_ = true;
    model_ = model;
    emit changed();
}

QStringList GuideView::steps() const {
    QStringList out;
    for (const auto& s : model_.steps) out.push_back(QString::fromStdString(s));
    return out;
}

}  // namespace kestrune
