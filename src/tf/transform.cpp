/*
 * Implements quaternion and rigid-transform arithmetic on doubles. then_unit and inverse rely on
 * rotate_unit, which is only correct for unit quaternions, so each first makes sure its rotation
 * is normalised.
 */
#include "tf/transform.hpp"

#include <cmath>

namespace vlm::tf {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

inline Quat hamilton_inline(const Quat& a, const Quat& b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  };
}

inline Quat normalised_inline(const Quat& q) {
  const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A zero or NaN norm falls back to the identity rather than dividing by it.
  if (std::isnan(norm) || norm <= kEpsilon) return Quat{};
  return {q.x / norm, q.y / norm, q.z / norm, q.w / norm};
}

// v rotated by a unit quaternion: v + w·t + u × t with u the vector part and t = 2 u × v (the
// expanded form of q ⊗ (v, 0) ⊗ q*).
inline Vec3 rotate_unit(const Quat& q, const Vec3& v) {
  const double tx = 2 * (q.y * v.z - q.z * v.y);
  const double ty = 2 * (q.z * v.x - q.x * v.z);
  const double tz = 2 * (q.x * v.y - q.y * v.x);
  return {
      v.x + q.w * tx + (q.y * tz - q.z * ty),
      v.y + q.w * ty + (q.z * tx - q.x * tz),
      v.z + q.w * tz + (q.x * ty - q.y * tx),
  };
}

}  // namespace

Quat normalised(const Quat& q) { return normalised_inline(q); }

Quat hamilton(const Quat& a, const Quat& b) { return hamilton_inline(a, b); }

Quat conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

Vec3 rotate(const Quat& q, const Vec3& v) { return rotate_unit(normalised_inline(q), v); }

Transform Transform::then(const Transform& a, const Transform& b) {
  // One normalisation of a's rotation serves both parts (the product is normalised again anyway).
  return then_unit({a.translation, normalised_inline(a.rotation)}, b);
}

Transform Transform::then_unit(const Transform& a, const Transform& b) {
  const Vec3 t = rotate_unit(a.rotation, b.translation);
  return {
      {a.translation.x + t.x, a.translation.y + t.y, a.translation.z + t.z},
      normalised_inline(hamilton_inline(a.rotation, b.rotation)),
  };
}

Transform Transform::interpolate(const Transform& a, const Transform& b, double ratio) {
  if (!(ratio >= 0)) ratio = 0;  // also NaN
  if (ratio > 1) ratio = 1;
  Quat qa = a.rotation;
  const Quat& qb = b.rotation;
  // q and -q are the same rotation. Negating a when the dot product is negative makes the blend
  // follow the shorter arc.
  if (qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w < 0) qa = {-qa.x, -qa.y, -qa.z, -qa.w};
  // This is a componentwise blend, renormalised below, not a spherical interpolation.
  const Quat q{qa.x + (qb.x - qa.x) * ratio, qa.y + (qb.y - qa.y) * ratio,
               qa.z + (qb.z - qa.z) * ratio, qa.w + (qb.w - qa.w) * ratio};
  const Vec3& ta = a.translation;
  const Vec3& tb = b.translation;
  return {
      {ta.x + (tb.x - ta.x) * ratio, ta.y + (tb.y - ta.y) * ratio, ta.z + (tb.z - ta.z) * ratio},
      normalised_inline(q),
  };
}

Transform Transform::inverse() const {
  // The conjugate of a unit quaternion is its inverse. The translation becomes -R⁻¹·t, so
  // translation (1, 0, 0) with the identity rotation inverts to (-1, 0, 0).
  const Quat q = conjugate(normalised_inline(rotation));
  return {rotate_unit(q, {-translation.x, -translation.y, -translation.z}), q};
}

}  // namespace vlm::tf
