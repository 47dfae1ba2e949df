#include "app/host/setup_window.hpp"

#include <QFont>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrune {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// In the order of kAllPermissions.
constexpr const char* kPermissionNames[] = {"accessibility", "screenRecording", "localNetwork"};

// "123456" as "123 456", as the code is read out.
QString spacedCode(const std::string& code) {
    if (code.size() != 6) return text(code);
    return text(code.substr(0, 3)) + QLatin1Char(' ') + text(code.substr(3));
}

}  // namespace

SetupWindow::SetupWindow() = default;
SetupWindow::~SetupWindow() = default;

void SetupWindow::setSource(std::function<UiSnapshot()> source) {
    source_ = std::move(source);
    refresh();
}

void SetupWindow::build() {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Kestrune Host"));
    window_->resize(kWidth, kHeight);

    auto* column = new QVBoxLayout(window_.get());
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(20);
    hostName_ = new QLabel;
    QFont large = hostName_->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    hostName_->setFont(large);
    hostName_->setTextFormat(Qt::PlainText);
    hostName_->setObjectName(QStringLiteral("hostName"));
    column->addWidget(hostName_);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    codeTitle_ = new QLabel(QStringLiteral("Pairing code"));
    code_ = new QLabel;
    code_->setObjectName(QStringLiteral("pairingCode"));
    QFont digits = code_->font();
    digits.setPointSizeF(digits.pointSizeF() * 2);
    digits.setBold(true);
    code_->setFont(digits);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(codeTitle_, code_);
    phone_ = new QLabel;
    phone_->setObjectName(QStringLiteral("phone"));
    form->addRow(QStringLiteral("Phone"), phone_);
    for (std::size_t i = 0; i < kAllPermissions.size(); ++i) {
        permissions_[i] = new QLabel;
        permissions_[i]->setObjectName(QString::fromLatin1(kPermissionNames[i]));
        form->addRow(text(title(kAllPermissions[i])), permissions_[i]);
    }
    for (QLabel* label : {code_, phone_}) label->setTextFormat(Qt::PlainText);
    column->addLayout(form);
    column->addStretch();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void SetupWindow::apply(const UiSnapshot& snapshot) {
    if (shown_ == snapshot) return;
    shown_ = snapshot;
    hostName_->setText(text(snapshot.hostName));
    const bool pairing = snapshot.pairingCode.has_value();
    codeTitle_->setVisible(pairing);
    code_->setVisible(pairing);
    code_->setText(pairing ? spacedCode(*snapshot.pairingCode) : QString());
    phone_->setText(snapshot.connectedDeviceName ? text(*snapshot.connectedDeviceName)
                                                 : QStringLiteral("No phone connected"));
    for (std::size_t i = 0; i < kAllPermissions.size(); ++i)
        permissions_[i]->setText(snapshot.grantedPermissions.count(kAllPermissions[i])
                                     ? QStringLiteral("Allowed")
                                     : QStringLiteral("Not allowed"));
}

void SetupWindow::refresh() {
    if (window_ && source_) apply(source_());
}

void SetupWindow::show() {
    if (!source_) return;
    if (!window_) build();
    apply(source_());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SetupWindow::close() {
    if (window_) window_->hide();
}

}  // namespace kestrune
