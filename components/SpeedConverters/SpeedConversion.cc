/*
 * Converts velocity commands between the flat and nested forms, pairing values by member
 * declaration order.
 */
#include "SpeedConversion.h"

namespace speed_converters {

FlatVelocity unpack(const Velocity2D& nested) { return FlatVelocity{nested.vx_mps, nested.vy_mps, nested.va_radps}; }

Velocity2D pack(const FlatVelocity& flat) { return Velocity2D{flat.vx_mps, flat.vy_mps, flat.w_radps}; }

}  // namespace speed_converters
