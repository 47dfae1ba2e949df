#pragma once
// Where the computer's power comes from.
namespace kestrune {

class PowerSource {
  public:
    virtual ~PowerSource() = default;
    // True on mains power, and when nothing tells (a desktop without power-supply information).
    virtual bool isOnACPower() = 0;
};

}  // namespace kestrune
