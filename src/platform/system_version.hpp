#pragma once
// The running system's version, for a release's minimum.
namespace kestrune {

class SystemVersion {
  public:
    virtual ~SystemVersion() = default;
    virtual bool isAtLeast(long major, long minor, long patch) = 0;
};

}  // namespace kestrune
