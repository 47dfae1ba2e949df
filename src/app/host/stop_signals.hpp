#pragma once
// SIGTERM and SIGINT as a descriptor the main executor watches. Made first thing in main(), before
// any thread exists: threads take the signal mask of their creator, and one that did not block the
// signals would be killed by one with no clean-up. They are ignored too, so such a thread drops the
// signal rather than dying; a blocked signal still reaches the descriptor. SIGPIPE is ignored: a
// phone that hangs up ends a write with an error, not the program. Children get all of this reset
// when they are started (xdg::launchDetached).
namespace kestrune {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a stop signal is pending; -1 when none could be made.
    int fd() const { return fd_; }
    // Reads the pending signals; the last one's number, 0 when none was pending.
    int take();

  private:
    int fd_ = -1;
};

}  // namespace kestrune
