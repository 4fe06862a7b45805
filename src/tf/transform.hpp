// Rigid transforms of doubles: quaternion algebra, composition, inverse and interpolation.
#pragma once

namespace vlm::tf {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// A rotation quaternion; not required to be of unit length.
struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};

// q divided by its norm; the identity when the norm is at most 2^-52 or not a number.
Quat normalised(const Quat& q);

// The Hamilton product a ⊗ b.
Quat hamilton(const Quat& a, const Quat& b);

Quat conjugate(const Quat& q);

// v rotated by q (normalised first): the vector part of q ⊗ (v, 0) ⊗ q*.
Vec3 rotate(const Quat& q, const Vec3& v);

// Maps child coordinates into the parent frame: p_parent = R(rotation) · p_child + translation.
struct Transform {
  Vec3 translation;
  Quat rotation;

  // a followed by b, with b given in a's child frame: if a maps F1 into F0 and b maps F2 into F1,
  // the result maps F2 into F0. The rotation is normalised.
  static Transform then(const Transform& a, const Transform& b);
  // The same for an a whose rotation is already of unit length (as then's results are).
  static Transform then_unit(const Transform& a, const Transform& b);

  // Normalised linear interpolation; ratio clamped to [0, 1] (NaN gives 0). The rotation of a is
  // negated first when the two rotations point into opposite half-spaces.
  static Transform interpolate(const Transform& a, const Transform& b, double ratio);

  // The transform walked from child to parent.
  Transform inverse() const;
};

}  // namespace vlm::tf
