#pragma once
// The setup window that launch, a second start and the tray show, until the real setup views exist:
// a plain window with the host's name, the pairing code while a pairing window is open, the
// connected phone and the three permissions, from the same snapshot the views read. Made on first
// show and kept; closing it only hides it.
#include <QLabel>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/controller/host_ports.hpp"
#include "ui/core/ui_snapshot.hpp"

namespace kestrune {

class SetupWindow final : public HostPanel {
  public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 640;

    SetupWindow();
    ~SetupWindow() override;

    // Where the window reads the controller; until it is set, show() does nothing.
    void setSource(std::function<UiSnapshot()> source);
    // Reads the snapshot again when the window exists.
    void refresh();

    void show() override;
    void close() override;

    // The window once made, for tests.
    QWidget* window() const { return window_.get(); }

  private:
    void build();
    void apply(const UiSnapshot& snapshot);

    std::function<UiSnapshot()> source_;
    std::unique_ptr<QWidget> window_;
    QLabel* hostName_ = nullptr;
    QLabel* codeTitle_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* phone_ = nullptr;
    std::array<QLabel*, 3> permissions_{};
    std::optional<UiSnapshot> shown_;
};

}  // namespace kestrune
