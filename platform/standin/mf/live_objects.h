// The stand-in's count of living COM objects.
//
// Every object the stand-in builds names LiveObjects as its LiveCounter, so
// ZarnMfLiveObjectCount() tells a test whether a scenario released everything
// it obtained.
#pragma once

namespace zarn::mf {

struct LiveObjects {
  // Counts one more living object.
  static void Increment();
  // Counts one object fewer.
  static void Decrement();
};

}  // namespace zarn::mf
