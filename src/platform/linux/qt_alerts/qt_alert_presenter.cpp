/*
 * Builds a message box from an alert, shows it and returns at once; the answer comes later through
 * done, as an index into the alert's buttons. The box deletes itself on close, and the finished
 * handler holds its own done and button pointers, so the alert need not outlive the call.
 */
#include "platform/linux/qt_alerts/qt_alert_presenter.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune {

void QtAlertPresenter::show(const Alert& alert, std::function<void(std::size_t)> done) {
    auto* box = new QMessageBox();
    box->setObjectName(kObjectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Kestrune Host"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // setInformativeText makes its own label, which guesses rich text unless told.
    for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // The first button accepts and is also made the default below; later ones reject.
        auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[i]), role));
    }
    if (!buttons.empty()) box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
        std::size_t chosen = buttons.size();  // closed without a button: the last, the safe one
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) chosen = i;
        // With three buttons, chosen starts at 3 and a close without a click makes it 2. An alert
        // without buttons reports 0.
        if (chosen == buttons.size() && !buttons.empty()) chosen = buttons.size() - 1;
        if (done) done(chosen);
    });
    box->open();
    box->raise();
    box->activateWindow();
}

}  // namespace kestrune
