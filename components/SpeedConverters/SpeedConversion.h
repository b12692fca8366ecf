// The three values of a velocity command in the motion chain's two forms:
// the flat one (vx, vy, w) and the nested one, whose values sit in a
// Velocity2D (vx, vy, va). Plain numbers only; the converters move them
// between their records and these.
#pragma once

namespace speed_converters {

// The flat form's values: forward and sideways speed and the turn rate.
struct FlatVelocity {
  double vx_mps = 0.0;
  double vy_mps = 0.0;
  double w_radps = 0.0;
};

// The nested form's values: the same three, the turn rate named va.
struct Velocity2D {
  double vx_mps = 0.0;
  double vy_mps = 0.0;
  double va_radps = 0.0;
};

// Nested to flat: vx and vy as they are, va into w.
FlatVelocity unpack(const Velocity2D& nested);

// Flat to nested: vx and vy as they are, w into va.
Velocity2D pack(const FlatVelocity& flat);

}  // namespace speed_converters
