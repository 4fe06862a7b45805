/* Velmora fixed message types: C structures and CDR type support for 66 standard ROS 2 messages.
 *
 * Each type PKG__TYPE is a structure whose members are the fields of the standard ROS 2 definition, in
 * definition order, laid out like the run-time message memory of velmora.h:
 * - primitives in place (bool is one byte, 0 or 1);
 * - a string is a RosString {data, size, capacity}: NUL-terminated bytes, the byte count without the NUL,
 *   and the allocated byte count (0: the library does not own the buffer);
 * - a sequence (bounded or not) is {data, size, capacity} counted in elements; an empty sequence written
 *   by the library has size 0, capacity 0 and a data word equal to the element alignment, which must
 *   never be dereferenced: look at size;
 * - fixed arrays and nested messages in place.
 *
 * Every type has three functions:
 * - velmora_PKG__TYPE_serialize(msg, big_endian): the complete CDR bytes (4-byte encapsulation header,
 *   then the payload) in a velmora_buf owned by the caller and released with velmora_buf_free.
 *   big_endian 0 writes CDR little-endian, any other value CDR big-endian. A NULL msg gives an all-zero
 *   buffer. The structure is only read.
 * - velmora_PKG__TYPE_deserialize(data, len, msg): 0 on success, -1 on failure (NULL pointer, fewer than
 *   4 bytes, a header other than CDR/CDR2 in either byte order, truncated data, a string without its
 *   NUL or not valid UTF-8, a sequence count larger than the bytes left). On success the structure is
 *   overwritten without releasing what it held (call fini first) and owns every buffer in it; on
 *   failure it is left untouched. Bytes after the message are ignored.
 * - velmora_PKG__TYPE_fini(msg): releases every buffer the structure owns (strings and sequences with
 *   a non-zero capacity, recursively); strings become {NULL, 0, 0}, sequences empty. NULL is ignored;
 *   calling it again does nothing.
 * No function here records an error text.
 */
#ifndef VELMORA_MSGS_H
#define VELMORA_MSGS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef VLM_API
#if defined(__GNUC__)
/* Under GCC and Clang every declaration below gets default visibility, so it stays exported from a
   shared library built with hidden visibility. A build that defines VLM_API before including this
   header replaces that choice. */
#define VLM_API __attribute__((visibility("default")))
#else
#define VLM_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Serialized bytes owned by the caller: release with velmora_buf_free. */
typedef struct velmora_buf {
  /* NULL only in the all-zero buffer that a NULL msg gives. velmora_buf_free takes the record by
     value and cannot clear this pointer in the caller's copy. If the record might be freed twice,
     reset it to all zeros after the first free, because the all-zero record is ignored. */
  uint8_t *data;
  /* Counts the 4-byte encapsulation header as well as the payload. Example: a geometry_msgs__Point
     comes out as 4 + 3 × 8 = 28 bytes. */
  size_t len;
  size_t capacity;
} velmora_buf;

/* Releases the bytes of a buffer returned by a serialize function; an all-zero buffer is ignored. */
VLM_API void velmora_buf_free(velmora_buf buf);

/* A string: NUL-terminated UTF-8 bytes, their count without the NUL, the allocated byte count. */
typedef struct RosString {
  /* After a successful deserialize, data[size] is the NUL, so data can go straight to strcmp or
     printf without copying. */
  char *data;
  /* Counts the bytes before the NUL. The CDR length prefix counts the NUL too, so "map" has size 3
     here but is written with the length 4. */
  size_t size;
  /* Set 0 when data points at memory the caller keeps, such as a string literal: fini then leaves
     the buffer alone, and serialize only reads it. Any non-zero value makes fini release data. */
  size_t capacity;
} RosString;

/* A sequence record: elements, element count, allocated element count. */
#define VELMORA_SEQUENCE(NAME, ELEMENT) \
  typedef struct NAME {                \
    ELEMENT *data;                     \
    size_t size;                       \
    size_t capacity;                   \
  } NAME

/* Each element is a RosString with its own capacity. Releasing it means releasing every owned
   string first, then the element array. */
VELMORA_SEQUENCE(RosString__Sequence, RosString);
/* One byte per element, 0 or 1, which is also one byte per element in CDR, with no padding between
   elements. */
VELMORA_SEQUENCE(velmora_bool__Sequence, bool);
/* Used both for uint8 lists and for byte arrays, such as ParameterValue.byte_array_value and the
   types answer of GetParameterTypes. */
VELMORA_SEQUENCE(velmora_uint8__Sequence, uint8_t);
/* In CDR a 4-byte count comes first, then 4 bytes per element. The sequence [0, 1, 1] takes 4 + 12
   = 16 payload bytes. */
VELMORA_SEQUENCE(velmora_int32__Sequence, int32_t);
/* In the CDR this serializer writes, elements align to 8. When the count sits at payload offset 0,
   four padding bytes follow it and element 0 starts at offset 8. */
VELMORA_SEQUENCE(velmora_int64__Sequence, int64_t);
/* Aligned like the int64 sequence: a count at payload offset 0 puts the first double at offset 8. */
VELMORA_SEQUENCE(velmora_double__Sequence, double);

/* ---- builtin_interfaces ---- */

typedef struct builtin_interfaces__Time {
  /* Written first, at payload offset 0, and nanosec follows at offset 4. The pair needs no padding
     and takes 8 bytes. */
  int32_t sec;
  /* The type admits any uint32, including values of one second or more; the structure itself does
     not restrict the fraction. */
  uint32_t nanosec;
} builtin_interfaces__Time;
/* Each element is 8 bytes in CDR with no padding, so n stamps follow the count as 8·n bytes. */
VELMORA_SEQUENCE(builtin_interfaces__Time__Sequence, builtin_interfaces__Time);
/* The result is 12 bytes long: the 4-byte header, then sec and nanosec. */
VLM_API velmora_buf velmora_builtin_interfaces__Time_serialize(const builtin_interfaces__Time *msg, uint8_t big_endian);
/* Anything shorter than 12 bytes fails: fewer than 4 bytes lack the header, and fewer than 8
   payload bytes count as truncated. */
VLM_API int32_t velmora_builtin_interfaces__Time_deserialize(const uint8_t *data, size_t len, builtin_interfaces__Time *msg);
/* Time owns no buffer, so this releases nothing. It exists so generic code can call fini on every
   type alike. */
VLM_API void velmora_builtin_interfaces__Time_fini(builtin_interfaces__Time *msg);

/* ---- std_msgs ---- */

typedef struct std_msgs__Header {
  /* Occupies payload offsets 0 to 8 of any message that starts with a header. */
  builtin_interfaces__Time stamp;
  /* Its length prefix sits at payload offset 8. "map" then runs to offset 16 (4 length bytes plus
     "map" and its NUL), and what comes next in the enclosing message starts from there. */
  RosString frame_id;
} std_msgs__Header;
/* Each element owns its own frame_id, so releasing the sequence visits every element's string
   before the array. */
VELMORA_SEQUENCE(std_msgs__Header__Sequence, std_msgs__Header);
VLM_API velmora_buf velmora_std_msgs__Header_serialize(const std_msgs__Header *msg, uint8_t big_endian);
VLM_API int32_t velmora_std_msgs__Header_deserialize(const uint8_t *data, size_t len, std_msgs__Header *msg);
/* Only frame_id can own a buffer; the stamp stays as it was. */
VLM_API void velmora_std_msgs__Header_fini(std_msgs__Header *msg);

typedef struct std_msgs__String {
  /* "hi" encodes as the length 3 followed by 'h', 'i' and a NUL: 7 payload bytes. */
  RosString data;
} std_msgs__String;
VELMORA_SEQUENCE(std_msgs__String__Sequence, std_msgs__String);
VLM_API velmora_buf velmora_std_msgs__String_serialize(const std_msgs__String *msg, uint8_t big_endian);
VLM_API int32_t velmora_std_msgs__String_deserialize(const uint8_t *data, size_t len, std_msgs__String *msg);
/* Call this between two deserializes into the same structure. Deserialize overwrites without
   releasing, so skipping fini loses the earlier string's buffer. */
VLM_API void velmora_std_msgs__String_fini(std_msgs__String *msg);

/* ---- geometry_msgs ---- */

typedef struct geometry_msgs__Point {
  /* The members sit at payload offsets 0, 8 and 16. All are float64, so none needs padding. */
  double x;
  double y;
  double z;
} geometry_msgs__Point;
/* In CDR the count at offset 0 is followed by 4 padding bytes, then 24 bytes per point starting at
   offset 8. */
VELMORA_SEQUENCE(geometry_msgs__Point__Sequence, geometry_msgs__Point);
VLM_API velmora_buf velmora_geometry_msgs__Point_serialize(const geometry_msgs__Point *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Point_deserialize(const uint8_t *data, size_t len, geometry_msgs__Point *msg);
/* A Point owns nothing, so this releases nothing. */
VLM_API void velmora_geometry_msgs__Point_fini(geometry_msgs__Point *msg);

/* Four float64 members in the order x, y, z, w: 32 payload bytes, so serialize returns 36 bytes. */
typedef struct geometry_msgs__Quaternion {
  double x;
  double y;
  double z;
  /* A C structure carries no field defaults. Zero-initialising gives w = 0, not the 1 that the ROS
     definition of Quaternion sets. */
  double w;
} geometry_msgs__Quaternion;
VELMORA_SEQUENCE(geometry_msgs__Quaternion__Sequence, geometry_msgs__Quaternion);
VLM_API velmora_buf velmora_geometry_msgs__Quaternion_serialize(const geometry_msgs__Quaternion *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Quaternion_deserialize(const uint8_t *data, size_t len, geometry_msgs__Quaternion *msg);
VLM_API void velmora_geometry_msgs__Quaternion_fini(geometry_msgs__Quaternion *msg);

/* Same members as Point, and the same bytes on the wire, but a distinct C type. Passing one to the
   other's functions needs a cast. */
typedef struct geometry_msgs__Vector3 {
  double x;
  double y;
  double z;
} geometry_msgs__Vector3;
VELMORA_SEQUENCE(geometry_msgs__Vector3__Sequence, geometry_msgs__Vector3);
VLM_API velmora_buf velmora_geometry_msgs__Vector3_serialize(const geometry_msgs__Vector3 *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Vector3_deserialize(const uint8_t *data, size_t len, geometry_msgs__Vector3 *msg);
VLM_API void velmora_geometry_msgs__Vector3_fini(geometry_msgs__Vector3 *msg);

typedef struct geometry_msgs__Pose {
  /* Covers payload offsets 0 to 24. The orientation follows at 24 to 56, so the whole Pose needs
     no padding. */
  geometry_msgs__Point position;
  geometry_msgs__Quaternion orientation;
} geometry_msgs__Pose;
VELMORA_SEQUENCE(geometry_msgs__Pose__Sequence, geometry_msgs__Pose);
/* A Pose serializes to 4 + 56 = 60 bytes. */
VLM_API velmora_buf velmora_geometry_msgs__Pose_serialize(const geometry_msgs__Pose *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Pose_deserialize(const uint8_t *data, size_t len, geometry_msgs__Pose *msg);
VLM_API void velmora_geometry_msgs__Pose_fini(geometry_msgs__Pose *msg);

typedef struct geometry_msgs__PoseStamped {
  /* Comes first. The length of its frame_id decides how much padding comes before the pose. */
  std_msgs__Header header;
  /* Starts at the next multiple of 8 after the header. With frame_id "map" the header ends at
     offset 16 and the pose starts there. With "base" the header ends at 17, so 7 padding bytes
     follow and the pose starts at 24. */
  geometry_msgs__Pose pose;
} geometry_msgs__PoseStamped;
VELMORA_SEQUENCE(geometry_msgs__PoseStamped__Sequence, geometry_msgs__PoseStamped);
VLM_API velmora_buf velmora_geometry_msgs__PoseStamped_serialize(const geometry_msgs__PoseStamped *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__PoseStamped_deserialize(const uint8_t *data, size_t len, geometry_msgs__PoseStamped *msg);
/* Only header.frame_id can be owned here; the pose is plain numbers in place. */
VLM_API void velmora_geometry_msgs__PoseStamped_fini(geometry_msgs__PoseStamped *msg);

typedef struct geometry_msgs__Transform {
  /* A Vector3, not a Point, although the bytes written are the same. */
  geometry_msgs__Vector3 translation;
  geometry_msgs__Quaternion rotation;
} geometry_msgs__Transform;
VELMORA_SEQUENCE(geometry_msgs__Transform__Sequence, geometry_msgs__Transform);
VLM_API velmora_buf velmora_geometry_msgs__Transform_serialize(const geometry_msgs__Transform *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Transform_deserialize(const uint8_t *data, size_t len, geometry_msgs__Transform *msg);
VLM_API void velmora_geometry_msgs__Transform_fini(geometry_msgs__Transform *msg);

typedef struct geometry_msgs__TransformStamped {
  std_msgs__Header header;
  /* A second string after header.frame_id. fini releases both when their capacities are non-zero. */
  RosString child_frame_id;
  /* Aligned to 8 after child_frame_id's NUL, as the pose is in PoseStamped. */
  geometry_msgs__Transform transform;
} geometry_msgs__TransformStamped;
VELMORA_SEQUENCE(geometry_msgs__TransformStamped__Sequence, geometry_msgs__TransformStamped);
VLM_API velmora_buf velmora_geometry_msgs__TransformStamped_serialize(const geometry_msgs__TransformStamped *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__TransformStamped_deserialize(const uint8_t *data, size_t len, geometry_msgs__TransformStamped *msg);
VLM_API void velmora_geometry_msgs__TransformStamped_fini(geometry_msgs__TransformStamped *msg);

typedef struct geometry_msgs__Twist {
  /* Two Vector3 members in place: 48 payload bytes with no padding. */
  geometry_msgs__Vector3 linear;
  geometry_msgs__Vector3 angular;
} geometry_msgs__Twist;
VELMORA_SEQUENCE(geometry_msgs__Twist__Sequence, geometry_msgs__Twist);
VLM_API velmora_buf velmora_geometry_msgs__Twist_serialize(const geometry_msgs__Twist *msg, uint8_t big_endian);
VLM_API int32_t velmora_geometry_msgs__Twist_deserialize(const uint8_t *data, size_t len, geometry_msgs__Twist *msg);
VLM_API void velmora_geometry_msgs__Twist_fini(geometry_msgs__Twist *msg);

/* ---- sensor_msgs ---- */

typedef struct sensor_msgs__Imu {
  /* The only member that can own a buffer, through header.frame_id. */
  std_msgs__Header header;
  geometry_msgs__Quaternion orientation;
  /* Fixed arrays are stored in place and written in CDR without a count: 9 float64 values, 72
     bytes each. */
  double orientation_covariance[9];
  geometry_msgs__Vector3 angular_velocity;
  double angular_velocity_covariance[9];
  geometry_msgs__Vector3 linear_acceleration;
  /* Like the other two covariance arrays, it always carries exactly 9 values; there is no count to
     read or set. */
  double linear_acceleration_covariance[9];
} sensor_msgs__Imu;
VELMORA_SEQUENCE(sensor_msgs__Imu__Sequence, sensor_msgs__Imu);
VLM_API velmora_buf velmora_sensor_msgs__Imu_serialize(const sensor_msgs__Imu *msg, uint8_t big_endian);
VLM_API int32_t velmora_sensor_msgs__Imu_deserialize(const uint8_t *data, size_t len, sensor_msgs__Imu *msg);
/* Only header.frame_id is released; the three arrays and vectors live inside the structure. */
VLM_API void velmora_sensor_msgs__Imu_fini(sensor_msgs__Imu *msg);

/* ---- tf2_msgs ---- */

typedef struct tf2_msgs__TFMessage {
  /* The count sits at payload offset 0. The first element's stamp follows at offset 4, since Time
     needs only 4-byte alignment. Releasing frees each element's two strings, then the element
     array. */
  geometry_msgs__TransformStamped__Sequence transforms;
} tf2_msgs__TFMessage;
VELMORA_SEQUENCE(tf2_msgs__TFMessage__Sequence, tf2_msgs__TFMessage);
/* With transforms.size 0 the payload is just a zero count, so the result is 8 bytes. */
VLM_API velmora_buf velmora_tf2_msgs__TFMessage_serialize(const tf2_msgs__TFMessage *msg, uint8_t big_endian);
VLM_API int32_t velmora_tf2_msgs__TFMessage_deserialize(const uint8_t *data, size_t len, tf2_msgs__TFMessage *msg);
VLM_API void velmora_tf2_msgs__TFMessage_fini(tf2_msgs__TFMessage *msg);

/* ---- turtlesim ---- */

typedef struct turtlesim__Pose {
  /* Five float32 members at payload offsets 0, 4, 8, 12 and 16: 20 bytes, no padding, nothing
     owned. */
  float x;
  float y;
  float theta;
  float linear_velocity;
  float angular_velocity;
} turtlesim__Pose;
VELMORA_SEQUENCE(turtlesim__Pose__Sequence, turtlesim__Pose);
VLM_API velmora_buf velmora_turtlesim__Pose_serialize(const turtlesim__Pose *msg, uint8_t big_endian);
VLM_API int32_t velmora_turtlesim__Pose_deserialize(const uint8_t *data, size_t len, turtlesim__Pose *msg);
VLM_API void velmora_turtlesim__Pose_fini(turtlesim__Pose *msg);

/* ---- unique_identifier_msgs ---- */

typedef struct unique_identifier_msgs__UUID {
  /* Stored in place and written as 16 bytes without a count. It therefore fills payload offsets 0
     to 16 in the action messages that begin with goal_id. */
  uint8_t uuid[16];
} unique_identifier_msgs__UUID;
VELMORA_SEQUENCE(unique_identifier_msgs__UUID__Sequence, unique_identifier_msgs__UUID);
VLM_API velmora_buf velmora_unique_identifier_msgs__UUID_serialize(const unique_identifier_msgs__UUID *msg, uint8_t big_endian);
VLM_API int32_t velmora_unique_identifier_msgs__UUID_deserialize(const uint8_t *data, size_t len, unique_identifier_msgs__UUID *msg);
VLM_API void velmora_unique_identifier_msgs__UUID_fini(unique_identifier_msgs__UUID *msg);

/* ---- diagnostic_msgs ---- */

typedef struct diagnostic_msgs__KeyValue {
  /* Two owned strings. The value's length prefix aligns to 4 after the key's NUL, so a key of "ab"
     (3 bytes with its NUL) ends at offset 7 and the value's length sits at 8. */
  RosString key;
  RosString value;
} diagnostic_msgs__KeyValue;
VELMORA_SEQUENCE(diagnostic_msgs__KeyValue__Sequence, diagnostic_msgs__KeyValue);
VLM_API velmora_buf velmora_diagnostic_msgs__KeyValue_serialize(const diagnostic_msgs__KeyValue *msg, uint8_t big_endian);
VLM_API int32_t velmora_diagnostic_msgs__KeyValue_deserialize(const uint8_t *data, size_t len, diagnostic_msgs__KeyValue *msg);
VLM_API void velmora_diagnostic_msgs__KeyValue_fini(diagnostic_msgs__KeyValue *msg);

typedef struct diagnostic_msgs__DiagnosticStatus {
  /* Sits at payload offset 0. The next member is a string whose length prefix aligns to 4, so 3
     padding bytes follow and name's length is at offset 4. */
  uint8_t level;
  RosString name;
  RosString message;
  RosString hardware_id;
  /* fini releases each element's key and value, then the element array. */
  diagnostic_msgs__KeyValue__Sequence values;
} diagnostic_msgs__DiagnosticStatus;
VELMORA_SEQUENCE(diagnostic_msgs__DiagnosticStatus__Sequence, diagnostic_msgs__DiagnosticStatus);
VLM_API velmora_buf velmora_diagnostic_msgs__DiagnosticStatus_serialize(const diagnostic_msgs__DiagnosticStatus *msg, uint8_t big_endian);
VLM_API int32_t velmora_diagnostic_msgs__DiagnosticStatus_deserialize(const uint8_t *data, size_t len, diagnostic_msgs__DiagnosticStatus *msg);
VLM_API void velmora_diagnostic_msgs__DiagnosticStatus_fini(diagnostic_msgs__DiagnosticStatus *msg);

typedef struct diagnostic_msgs__DiagnosticArray {
  /* Its frame_id is one of the buffers fini releases, next to everything under status. */
  std_msgs__Header header;
  /* Release goes two levels down: for each status, its three strings and its KeyValue sequence
     with their strings, then the status array itself. */
  diagnostic_msgs__DiagnosticStatus__Sequence status;
} diagnostic_msgs__DiagnosticArray;
VELMORA_SEQUENCE(diagnostic_msgs__DiagnosticArray__Sequence, diagnostic_msgs__DiagnosticArray);
VLM_API velmora_buf velmora_diagnostic_msgs__DiagnosticArray_serialize(const diagnostic_msgs__DiagnosticArray *msg, uint8_t big_endian);
VLM_API int32_t velmora_diagnostic_msgs__DiagnosticArray_deserialize(const uint8_t *data, size_t len, diagnostic_msgs__DiagnosticArray *msg);
VLM_API void velmora_diagnostic_msgs__DiagnosticArray_fini(diagnostic_msgs__DiagnosticArray *msg);

/* ---- example_interfaces ---- */

typedef struct example_interfaces__AddTwoInts_Request {
  /* Two int64 members at payload offsets 0 and 8: 16 bytes. */
  int64_t a;
  int64_t b;
} example_interfaces__AddTwoInts_Request;
VELMORA_SEQUENCE(example_interfaces__AddTwoInts_Request__Sequence, example_interfaces__AddTwoInts_Request);
VLM_API velmora_buf velmora_example_interfaces__AddTwoInts_Request_serialize(const example_interfaces__AddTwoInts_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__AddTwoInts_Request_deserialize(const uint8_t *data, size_t len, example_interfaces__AddTwoInts_Request *msg);
VLM_API void velmora_example_interfaces__AddTwoInts_Request_fini(example_interfaces__AddTwoInts_Request *msg);

typedef struct example_interfaces__AddTwoInts_Response {
  /* A single int64: an 8-byte payload and a 12-byte result from serialize. */
  int64_t sum;
} example_interfaces__AddTwoInts_Response;
VELMORA_SEQUENCE(example_interfaces__AddTwoInts_Response__Sequence, example_interfaces__AddTwoInts_Response);
VLM_API velmora_buf velmora_example_interfaces__AddTwoInts_Response_serialize(const example_interfaces__AddTwoInts_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__AddTwoInts_Response_deserialize(const uint8_t *data, size_t len, example_interfaces__AddTwoInts_Response *msg);
VLM_API void velmora_example_interfaces__AddTwoInts_Response_fini(example_interfaces__AddTwoInts_Response *msg);

typedef struct example_interfaces__Fibonacci_Goal {
  /* A single int32: a 4-byte payload. */
  int32_t order;
} example_interfaces__Fibonacci_Goal;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_Goal__Sequence, example_interfaces__Fibonacci_Goal);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_Goal_serialize(const example_interfaces__Fibonacci_Goal *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_Goal_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_Goal *msg);
VLM_API void velmora_example_interfaces__Fibonacci_Goal_fini(example_interfaces__Fibonacci_Goal *msg);

typedef struct example_interfaces__Fibonacci_Result {
  /* The only owned buffer. fini releases it when its capacity is non-zero, leaving the sequence
     empty. */
  velmora_int32__Sequence sequence;
} example_interfaces__Fibonacci_Result;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_Result__Sequence, example_interfaces__Fibonacci_Result);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_Result_serialize(const example_interfaces__Fibonacci_Result *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_Result_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_Result *msg);
VLM_API void velmora_example_interfaces__Fibonacci_Result_fini(example_interfaces__Fibonacci_Result *msg);

typedef struct example_interfaces__Fibonacci_Feedback {
  /* Laid out like the Result but a distinct C type: a lone int32 sequence. */
  velmora_int32__Sequence sequence;
} example_interfaces__Fibonacci_Feedback;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_Feedback__Sequence, example_interfaces__Fibonacci_Feedback);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_Feedback_serialize(const example_interfaces__Fibonacci_Feedback *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_Feedback_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_Feedback *msg);
VLM_API void velmora_example_interfaces__Fibonacci_Feedback_fini(example_interfaces__Fibonacci_Feedback *msg);

typedef struct example_interfaces__Fibonacci_SendGoal_Request {
  /* Fills payload offsets 0 to 16, so goal.order follows at offset 16 without padding: 20 payload
     bytes. */
  unique_identifier_msgs__UUID goal_id;
  example_interfaces__Fibonacci_Goal goal;
} example_interfaces__Fibonacci_SendGoal_Request;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_SendGoal_Request__Sequence, example_interfaces__Fibonacci_SendGoal_Request);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_SendGoal_Request_serialize(const example_interfaces__Fibonacci_SendGoal_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_SendGoal_Request_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_SendGoal_Request *msg);
VLM_API void velmora_example_interfaces__Fibonacci_SendGoal_Request_fini(example_interfaces__Fibonacci_SendGoal_Request *msg);

typedef struct example_interfaces__Fibonacci_SendGoal_Response {
  /* One byte at offset 0. stamp.sec aligns to 4, so 3 padding bytes follow and the stamp fills
     offsets 4 to 12. */
  bool accepted;
  builtin_interfaces__Time stamp;
} example_interfaces__Fibonacci_SendGoal_Response;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_SendGoal_Response__Sequence, example_interfaces__Fibonacci_SendGoal_Response);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_SendGoal_Response_serialize(const example_interfaces__Fibonacci_SendGoal_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_SendGoal_Response_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_SendGoal_Response *msg);
VLM_API void velmora_example_interfaces__Fibonacci_SendGoal_Response_fini(example_interfaces__Fibonacci_SendGoal_Response *msg);

typedef struct example_interfaces__Fibonacci_GetResult_Request {
  /* The whole payload: the 16 UUID bytes. */
  unique_identifier_msgs__UUID goal_id;
} example_interfaces__Fibonacci_GetResult_Request;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_GetResult_Request__Sequence, example_interfaces__Fibonacci_GetResult_Request);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_GetResult_Request_serialize(const example_interfaces__Fibonacci_GetResult_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_GetResult_Request_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_GetResult_Request *msg);
VLM_API void velmora_example_interfaces__Fibonacci_GetResult_Request_fini(example_interfaces__Fibonacci_GetResult_Request *msg);

typedef struct example_interfaces__Fibonacci_GetResult_Response {
  /* One byte at offset 0. The result's sequence count aligns to 4, so it is written at offset 4
     after 3 padding bytes. */
  int8_t status;
  /* Owns the int32 array, which fini releases. */
  example_interfaces__Fibonacci_Result result;
} example_interfaces__Fibonacci_GetResult_Response;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_GetResult_Response__Sequence, example_interfaces__Fibonacci_GetResult_Response);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_GetResult_Response_serialize(const example_interfaces__Fibonacci_GetResult_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_GetResult_Response_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_GetResult_Response *msg);
VLM_API void velmora_example_interfaces__Fibonacci_GetResult_Response_fini(example_interfaces__Fibonacci_GetResult_Response *msg);

typedef struct example_interfaces__Fibonacci_FeedbackMessage {
  /* Offsets 0 to 16. The feedback's sequence count follows at 16, already a multiple of 4, so no
     padding comes between. */
  unique_identifier_msgs__UUID goal_id;
  /* Owns the int32 array. fini releases it and leaves goal_id untouched. */
  example_interfaces__Fibonacci_Feedback feedback;
} example_interfaces__Fibonacci_FeedbackMessage;
VELMORA_SEQUENCE(example_interfaces__Fibonacci_FeedbackMessage__Sequence, example_interfaces__Fibonacci_FeedbackMessage);
VLM_API velmora_buf velmora_example_interfaces__Fibonacci_FeedbackMessage_serialize(const example_interfaces__Fibonacci_FeedbackMessage *msg, uint8_t big_endian);
VLM_API int32_t velmora_example_interfaces__Fibonacci_FeedbackMessage_deserialize(const uint8_t *data, size_t len, example_interfaces__Fibonacci_FeedbackMessage *msg);
VLM_API void velmora_example_interfaces__Fibonacci_FeedbackMessage_fini(example_interfaces__Fibonacci_FeedbackMessage *msg);

/* ---- lifecycle_msgs ---- */

typedef struct lifecycle_msgs__State {
  /* One byte at offset 0, followed by 3 padding bytes before label's length at offset 4. */
  uint8_t id;
  RosString label;
} lifecycle_msgs__State;
VELMORA_SEQUENCE(lifecycle_msgs__State__Sequence, lifecycle_msgs__State);
VLM_API velmora_buf velmora_lifecycle_msgs__State_serialize(const lifecycle_msgs__State *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__State_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__State *msg);
VLM_API void velmora_lifecycle_msgs__State_fini(lifecycle_msgs__State *msg);

typedef struct lifecycle_msgs__Transition {
  /* Same layout and bytes as State but a distinct C type. */
  uint8_t id;
  RosString label;
} lifecycle_msgs__Transition;
VELMORA_SEQUENCE(lifecycle_msgs__Transition__Sequence, lifecycle_msgs__Transition);
VLM_API velmora_buf velmora_lifecycle_msgs__Transition_serialize(const lifecycle_msgs__Transition *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__Transition_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__Transition *msg);
VLM_API void velmora_lifecycle_msgs__Transition_fini(lifecycle_msgs__Transition *msg);

typedef struct lifecycle_msgs__ChangeState_Request {
  /* Nested in place, so the request's payload is exactly a Transition's payload and its only owned
     buffer is transition.label. */
  lifecycle_msgs__Transition transition;
} lifecycle_msgs__ChangeState_Request;
VELMORA_SEQUENCE(lifecycle_msgs__ChangeState_Request__Sequence, lifecycle_msgs__ChangeState_Request);
VLM_API velmora_buf velmora_lifecycle_msgs__ChangeState_Request_serialize(const lifecycle_msgs__ChangeState_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__ChangeState_Request_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__ChangeState_Request *msg);
VLM_API void velmora_lifecycle_msgs__ChangeState_Request_fini(lifecycle_msgs__ChangeState_Request *msg);

typedef struct lifecycle_msgs__ChangeState_Response {
  /* One byte, 0 or 1: a 1-byte payload. */
  bool success;
} lifecycle_msgs__ChangeState_Response;
VELMORA_SEQUENCE(lifecycle_msgs__ChangeState_Response__Sequence, lifecycle_msgs__ChangeState_Response);
VLM_API velmora_buf velmora_lifecycle_msgs__ChangeState_Response_serialize(const lifecycle_msgs__ChangeState_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__ChangeState_Response_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__ChangeState_Response *msg);
VLM_API void velmora_lifecycle_msgs__ChangeState_Response_fini(lifecycle_msgs__ChangeState_Response *msg);

/* The request declares no fields; like every such message it carries one placeholder byte. */
typedef struct lifecycle_msgs__GetState_Request {
  uint8_t structure_needs_at_least_one_member;
} lifecycle_msgs__GetState_Request;
VELMORA_SEQUENCE(lifecycle_msgs__GetState_Request__Sequence, lifecycle_msgs__GetState_Request);
VLM_API velmora_buf velmora_lifecycle_msgs__GetState_Request_serialize(const lifecycle_msgs__GetState_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__GetState_Request_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__GetState_Request *msg);
VLM_API void velmora_lifecycle_msgs__GetState_Request_fini(lifecycle_msgs__GetState_Request *msg);

typedef struct lifecycle_msgs__GetState_Response {
  /* Owns current_state.label, which fini releases. */
  lifecycle_msgs__State current_state;
} lifecycle_msgs__GetState_Response;
VELMORA_SEQUENCE(lifecycle_msgs__GetState_Response__Sequence, lifecycle_msgs__GetState_Response);
VLM_API velmora_buf velmora_lifecycle_msgs__GetState_Response_serialize(const lifecycle_msgs__GetState_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_lifecycle_msgs__GetState_Response_deserialize(const uint8_t *data, size_t len, lifecycle_msgs__GetState_Response *msg);
VLM_API void velmora_lifecycle_msgs__GetState_Response_fini(lifecycle_msgs__GetState_Response *msg);

/* ---- rcl_interfaces ---- */

typedef struct rcl_interfaces__ParameterValue {
  /* A tag telling which value member is meaningful. All members are present in the structure
     whatever the tag, and CDR writes every one of them in order. */
  uint8_t type;
  /* At payload offset 1, right after type. */
  bool bool_value;
  /* Aligned to 8 in the CDR written here, so it sits at offset 8 after 6 padding bytes.
     double_value follows at 16 and string_value's length at 24. */
  int64_t integer_value;
  double double_value;
  /* Owned like any RosString. Leaving it {NULL, 0, 0} for non-string tags gives fini nothing to
     release. */
  RosString string_value;
  /* One byte per element with no padding between them, so n bytes follow the 4-byte count. */
  velmora_uint8__Sequence byte_array_value;
  velmora_bool__Sequence bool_array_value;
  velmora_int64__Sequence integer_array_value;
  velmora_double__Sequence double_array_value;
  /* Each element's string is released, then the array. */
  RosString__Sequence string_array_value;
} rcl_interfaces__ParameterValue;
VELMORA_SEQUENCE(rcl_interfaces__ParameterValue__Sequence, rcl_interfaces__ParameterValue);
VLM_API velmora_buf velmora_rcl_interfaces__ParameterValue_serialize(const rcl_interfaces__ParameterValue *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ParameterValue_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ParameterValue *msg);
/* Releases up to six sets of buffers: string_value and the five array sequences, including the
   strings inside string_array_value. */
VLM_API void velmora_rcl_interfaces__ParameterValue_fini(rcl_interfaces__ParameterValue *msg);

typedef struct rcl_interfaces__Parameter {
  /* Written first. Its length and bytes decide where value.type lands: a name of "a" takes offsets
     0 to 6, so value.type is the byte at offset 6. */
  RosString name;
  /* Nested in place; fini releases its buffers together with name. */
  rcl_interfaces__ParameterValue value;
} rcl_interfaces__Parameter;
VELMORA_SEQUENCE(rcl_interfaces__Parameter__Sequence, rcl_interfaces__Parameter);
VLM_API velmora_buf velmora_rcl_interfaces__Parameter_serialize(const rcl_interfaces__Parameter *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__Parameter_deserialize(const uint8_t *data, size_t len, rcl_interfaces__Parameter *msg);
VLM_API void velmora_rcl_interfaces__Parameter_fini(rcl_interfaces__Parameter *msg);

typedef struct rcl_interfaces__FloatingPointRange {
  /* Three float64 members at offsets 0, 8 and 16: 24 payload bytes, nothing owned. */
  double from_value;
  double to_value;
  double step;
} rcl_interfaces__FloatingPointRange;
VELMORA_SEQUENCE(rcl_interfaces__FloatingPointRange__Sequence, rcl_interfaces__FloatingPointRange);
VLM_API velmora_buf velmora_rcl_interfaces__FloatingPointRange_serialize(const rcl_interfaces__FloatingPointRange *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__FloatingPointRange_deserialize(const uint8_t *data, size_t len, rcl_interfaces__FloatingPointRange *msg);
VLM_API void velmora_rcl_interfaces__FloatingPointRange_fini(rcl_interfaces__FloatingPointRange *msg);

typedef struct rcl_interfaces__IntegerRange {
  int64_t from_value;
  int64_t to_value;
  /* Unsigned while from_value and to_value are signed. All three members are 8 bytes wide. */
  uint64_t step;
} rcl_interfaces__IntegerRange;
VELMORA_SEQUENCE(rcl_interfaces__IntegerRange__Sequence, rcl_interfaces__IntegerRange);
VLM_API velmora_buf velmora_rcl_interfaces__IntegerRange_serialize(const rcl_interfaces__IntegerRange *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__IntegerRange_deserialize(const uint8_t *data, size_t len, rcl_interfaces__IntegerRange *msg);
VLM_API void velmora_rcl_interfaces__IntegerRange_fini(rcl_interfaces__IntegerRange *msg);

/* The two ranges are bounded (at most one element) in the definition; the bound is not enforced. */
typedef struct rcl_interfaces__ParameterDescriptor {
  RosString name;
  /* One byte written right after name's NUL. description's length prefix then aligns to 4. */
  uint8_t type;
  RosString description;
  RosString additional_constraints;
  /* read_only and dynamic_typing are one byte each and sit next to each other on the wire. */
  bool read_only;
  bool dynamic_typing;
  /* Because deserialize does not check the bound, code reading a received descriptor should look
     at size rather than assume at most one element. */
  rcl_interfaces__FloatingPointRange__Sequence floating_point_range;
  /* The same unchecked bound applies as for floating_point_range. */
  rcl_interfaces__IntegerRange__Sequence integer_range;
} rcl_interfaces__ParameterDescriptor;
VELMORA_SEQUENCE(rcl_interfaces__ParameterDescriptor__Sequence, rcl_interfaces__ParameterDescriptor);
VLM_API velmora_buf velmora_rcl_interfaces__ParameterDescriptor_serialize(const rcl_interfaces__ParameterDescriptor *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ParameterDescriptor_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ParameterDescriptor *msg);
VLM_API void velmora_rcl_interfaces__ParameterDescriptor_fini(rcl_interfaces__ParameterDescriptor *msg);

typedef struct rcl_interfaces__ParameterEvent {
  /* Offsets 0 to 8; node's length prefix follows at 8. */
  builtin_interfaces__Time stamp;
  RosString node;
  /* Each element owns its name and the buffers of its value. */
  rcl_interfaces__Parameter__Sequence new_parameters;
  rcl_interfaces__Parameter__Sequence changed_parameters;
  /* The three Parameter sequences are written one after another, each with its own count. */
  rcl_interfaces__Parameter__Sequence deleted_parameters;
} rcl_interfaces__ParameterEvent;
VELMORA_SEQUENCE(rcl_interfaces__ParameterEvent__Sequence, rcl_interfaces__ParameterEvent);
VLM_API velmora_buf velmora_rcl_interfaces__ParameterEvent_serialize(const rcl_interfaces__ParameterEvent *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ParameterEvent_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ParameterEvent *msg);
/* Walks all three sequences, releasing every element's name and value buffers and then each
   element array. */
VLM_API void velmora_rcl_interfaces__ParameterEvent_fini(rcl_interfaces__ParameterEvent *msg);

typedef struct rcl_interfaces__SetParametersResult {
  /* One byte at offset 0, followed by 3 padding bytes before reason's length at offset 4. */
  bool successful;
  RosString reason;
} rcl_interfaces__SetParametersResult;
VELMORA_SEQUENCE(rcl_interfaces__SetParametersResult__Sequence, rcl_interfaces__SetParametersResult);
VLM_API velmora_buf velmora_rcl_interfaces__SetParametersResult_serialize(const rcl_interfaces__SetParametersResult *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__SetParametersResult_deserialize(const uint8_t *data, size_t len, rcl_interfaces__SetParametersResult *msg);
VLM_API void velmora_rcl_interfaces__SetParametersResult_fini(rcl_interfaces__SetParametersResult *msg);

typedef struct rcl_interfaces__ListParametersResult {
  /* Each element is an owned RosString; fini releases each string, then the array. */
  RosString__Sequence names;
  /* Written after names with its own count, aligned to 4. */
  RosString__Sequence prefixes;
} rcl_interfaces__ListParametersResult;
VELMORA_SEQUENCE(rcl_interfaces__ListParametersResult__Sequence, rcl_interfaces__ListParametersResult);
VLM_API velmora_buf velmora_rcl_interfaces__ListParametersResult_serialize(const rcl_interfaces__ListParametersResult *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ListParametersResult_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ListParametersResult *msg);
VLM_API void velmora_rcl_interfaces__ListParametersResult_fini(rcl_interfaces__ListParametersResult *msg);

typedef struct rcl_interfaces__Log {
  builtin_interfaces__Time stamp;
  /* Follows the 8-byte stamp at offset 8. name's length then aligns to 4 at offset 12, after 3
     padding bytes. */
  uint8_t level;
  RosString name;
  RosString msg;
  RosString file;
  RosString function;
  /* Comes last, aligned to 4 after function's NUL. */
  uint32_t line;
} rcl_interfaces__Log;
VELMORA_SEQUENCE(rcl_interfaces__Log__Sequence, rcl_interfaces__Log);
VLM_API velmora_buf velmora_rcl_interfaces__Log_serialize(const rcl_interfaces__Log *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__Log_deserialize(const uint8_t *data, size_t len, rcl_interfaces__Log *msg);
VLM_API void velmora_rcl_interfaces__Log_fini(rcl_interfaces__Log *msg);

typedef struct rcl_interfaces__GetParameters_Request {
  /* One entry per parameter asked for; an empty sequence asks for none. */
  RosString__Sequence names;
} rcl_interfaces__GetParameters_Request;
VELMORA_SEQUENCE(rcl_interfaces__GetParameters_Request__Sequence, rcl_interfaces__GetParameters_Request);
VLM_API velmora_buf velmora_rcl_interfaces__GetParameters_Request_serialize(const rcl_interfaces__GetParameters_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__GetParameters_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__GetParameters_Request *msg);
VLM_API void velmora_rcl_interfaces__GetParameters_Request_fini(rcl_interfaces__GetParameters_Request *msg);

typedef struct rcl_interfaces__GetParameters_Response {
  /* The parameter fuzz target checks that the store's answer has exactly as many values as the
     request had names. */
  rcl_interfaces__ParameterValue__Sequence values;
} rcl_interfaces__GetParameters_Response;
VELMORA_SEQUENCE(rcl_interfaces__GetParameters_Response__Sequence, rcl_interfaces__GetParameters_Response);
VLM_API velmora_buf velmora_rcl_interfaces__GetParameters_Response_serialize(const rcl_interfaces__GetParameters_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__GetParameters_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__GetParameters_Response *msg);
VLM_API void velmora_rcl_interfaces__GetParameters_Response_fini(rcl_interfaces__GetParameters_Response *msg);

typedef struct rcl_interfaces__SetParameters_Request {
  /* The parameter fuzz target applies the list in order and checks that the store ends up with the
     last value given for each name. */
  rcl_interfaces__Parameter__Sequence parameters;
} rcl_interfaces__SetParameters_Request;
VELMORA_SEQUENCE(rcl_interfaces__SetParameters_Request__Sequence, rcl_interfaces__SetParameters_Request);
VLM_API velmora_buf velmora_rcl_interfaces__SetParameters_Request_serialize(const rcl_interfaces__SetParameters_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__SetParameters_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__SetParameters_Request *msg);
VLM_API void velmora_rcl_interfaces__SetParameters_Request_fini(rcl_interfaces__SetParameters_Request *msg);

typedef struct rcl_interfaces__SetParameters_Response {
  /* Written with its own count, and each result owns its reason. */
  rcl_interfaces__SetParametersResult__Sequence results;
} rcl_interfaces__SetParameters_Response;
VELMORA_SEQUENCE(rcl_interfaces__SetParameters_Response__Sequence, rcl_interfaces__SetParameters_Response);
VLM_API velmora_buf velmora_rcl_interfaces__SetParameters_Response_serialize(const rcl_interfaces__SetParameters_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__SetParameters_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__SetParameters_Response *msg);
VLM_API void velmora_rcl_interfaces__SetParameters_Response_fini(rcl_interfaces__SetParameters_Response *msg);

typedef struct rcl_interfaces__SetParametersAtomically_Request {
  /* Same layout as SetParameters_Request. The answer is a single result rather than one per
     element. */
  rcl_interfaces__Parameter__Sequence parameters;
} rcl_interfaces__SetParametersAtomically_Request;
VELMORA_SEQUENCE(rcl_interfaces__SetParametersAtomically_Request__Sequence, rcl_interfaces__SetParametersAtomically_Request);
VLM_API velmora_buf velmora_rcl_interfaces__SetParametersAtomically_Request_serialize(const rcl_interfaces__SetParametersAtomically_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__SetParametersAtomically_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__SetParametersAtomically_Request *msg);
VLM_API void velmora_rcl_interfaces__SetParametersAtomically_Request_fini(rcl_interfaces__SetParametersAtomically_Request *msg);

typedef struct rcl_interfaces__SetParametersAtomically_Response {
  /* A single result nested in place, not a sequence: one verdict for the whole list. */
  rcl_interfaces__SetParametersResult result;
} rcl_interfaces__SetParametersAtomically_Response;
VELMORA_SEQUENCE(rcl_interfaces__SetParametersAtomically_Response__Sequence, rcl_interfaces__SetParametersAtomically_Response);
VLM_API velmora_buf velmora_rcl_interfaces__SetParametersAtomically_Response_serialize(const rcl_interfaces__SetParametersAtomically_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__SetParametersAtomically_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__SetParametersAtomically_Response *msg);
VLM_API void velmora_rcl_interfaces__SetParametersAtomically_Response_fini(rcl_interfaces__SetParametersAtomically_Response *msg);

typedef struct rcl_interfaces__GetParameterTypes_Request {
  /* Each name is an owned RosString that fini releases. */
  RosString__Sequence names;
} rcl_interfaces__GetParameterTypes_Request;
VELMORA_SEQUENCE(rcl_interfaces__GetParameterTypes_Request__Sequence, rcl_interfaces__GetParameterTypes_Request);
VLM_API velmora_buf velmora_rcl_interfaces__GetParameterTypes_Request_serialize(const rcl_interfaces__GetParameterTypes_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__GetParameterTypes_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__GetParameterTypes_Request *msg);
VLM_API void velmora_rcl_interfaces__GetParameterTypes_Request_fini(rcl_interfaces__GetParameterTypes_Request *msg);

typedef struct rcl_interfaces__GetParameterTypes_Response {
  /* One byte per entry. The parameter fuzz target checks the count equals the request's
     names.size. */
  velmora_uint8__Sequence types;
} rcl_interfaces__GetParameterTypes_Response;
VELMORA_SEQUENCE(rcl_interfaces__GetParameterTypes_Response__Sequence, rcl_interfaces__GetParameterTypes_Response);
VLM_API velmora_buf velmora_rcl_interfaces__GetParameterTypes_Response_serialize(const rcl_interfaces__GetParameterTypes_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__GetParameterTypes_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__GetParameterTypes_Response *msg);
VLM_API void velmora_rcl_interfaces__GetParameterTypes_Response_fini(rcl_interfaces__GetParameterTypes_Response *msg);

typedef struct rcl_interfaces__DescribeParameters_Request {
  /* Each name is an owned RosString that fini releases. */
  RosString__Sequence names;
} rcl_interfaces__DescribeParameters_Request;
VELMORA_SEQUENCE(rcl_interfaces__DescribeParameters_Request__Sequence, rcl_interfaces__DescribeParameters_Request);
VLM_API velmora_buf velmora_rcl_interfaces__DescribeParameters_Request_serialize(const rcl_interfaces__DescribeParameters_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__DescribeParameters_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__DescribeParameters_Request *msg);
VLM_API void velmora_rcl_interfaces__DescribeParameters_Request_fini(rcl_interfaces__DescribeParameters_Request *msg);

typedef struct rcl_interfaces__DescribeParameters_Response {
  /* The parameter fuzz target checks there is one descriptor per name asked for. */
  rcl_interfaces__ParameterDescriptor__Sequence descriptors;
} rcl_interfaces__DescribeParameters_Response;
VELMORA_SEQUENCE(rcl_interfaces__DescribeParameters_Response__Sequence, rcl_interfaces__DescribeParameters_Response);
VLM_API velmora_buf velmora_rcl_interfaces__DescribeParameters_Response_serialize(const rcl_interfaces__DescribeParameters_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__DescribeParameters_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__DescribeParameters_Response *msg);
VLM_API void velmora_rcl_interfaces__DescribeParameters_Response_fini(rcl_interfaces__DescribeParameters_Response *msg);

typedef struct rcl_interfaces__ListParameters_Request {
  /* Written first with its count. With no prefixes the count fills offsets 0 to 4. */
  RosString__Sequence prefixes;
  /* Aligned to 8 in the CDR written here: after an empty prefixes sequence it sits at offset 8,
     following 4 padding bytes. */
  uint64_t depth;
} rcl_interfaces__ListParameters_Request;
VELMORA_SEQUENCE(rcl_interfaces__ListParameters_Request__Sequence, rcl_interfaces__ListParameters_Request);
VLM_API velmora_buf velmora_rcl_interfaces__ListParameters_Request_serialize(const rcl_interfaces__ListParameters_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ListParameters_Request_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ListParameters_Request *msg);
VLM_API void velmora_rcl_interfaces__ListParameters_Request_fini(rcl_interfaces__ListParameters_Request *msg);

typedef struct rcl_interfaces__ListParameters_Response {
  /* Nested in place; it owns both string sequences inside it. */
  rcl_interfaces__ListParametersResult result;
} rcl_interfaces__ListParameters_Response;
VELMORA_SEQUENCE(rcl_interfaces__ListParameters_Response__Sequence, rcl_interfaces__ListParameters_Response);
VLM_API velmora_buf velmora_rcl_interfaces__ListParameters_Response_serialize(const rcl_interfaces__ListParameters_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_rcl_interfaces__ListParameters_Response_deserialize(const uint8_t *data, size_t len, rcl_interfaces__ListParameters_Response *msg);
VLM_API void velmora_rcl_interfaces__ListParameters_Response_fini(rcl_interfaces__ListParameters_Response *msg);

/* ---- rmw_dds_common ---- */

/* char[16] in the definition: 16 opaque bytes. */
typedef struct rmw_dds_common__Gid {
  uint8_t data[16];
} rmw_dds_common__Gid;
VELMORA_SEQUENCE(rmw_dds_common__Gid__Sequence, rmw_dds_common__Gid);
/* The result is 20 bytes: the header plus the 16 bytes, with no count. */
VLM_API velmora_buf velmora_rmw_dds_common__Gid_serialize(const rmw_dds_common__Gid *msg, uint8_t big_endian);
VLM_API int32_t velmora_rmw_dds_common__Gid_deserialize(const uint8_t *data, size_t len, rmw_dds_common__Gid *msg);
VLM_API void velmora_rmw_dds_common__Gid_fini(rmw_dds_common__Gid *msg);

typedef struct rmw_dds_common__NodeEntitiesInfo {
  /* The first of two owned strings, released by fini along with node_name. */
  RosString node_namespace;
  RosString node_name;
  /* Each Gid is 16 bytes in CDR with no padding, so n readers follow the count as 16·n bytes. The
     discovery fuzz target builds one reader endpoint per element. */
  rmw_dds_common__Gid__Sequence reader_gid_seq;
  /* Laid out like reader_gid_seq; the discovery fuzz target builds one writer endpoint per
     element. */
  rmw_dds_common__Gid__Sequence writer_gid_seq;
} rmw_dds_common__NodeEntitiesInfo;
VELMORA_SEQUENCE(rmw_dds_common__NodeEntitiesInfo__Sequence, rmw_dds_common__NodeEntitiesInfo);
VLM_API velmora_buf velmora_rmw_dds_common__NodeEntitiesInfo_serialize(const rmw_dds_common__NodeEntitiesInfo *msg, uint8_t big_endian);
VLM_API int32_t velmora_rmw_dds_common__NodeEntitiesInfo_deserialize(const uint8_t *data, size_t len, rmw_dds_common__NodeEntitiesInfo *msg);
VLM_API void velmora_rmw_dds_common__NodeEntitiesInfo_fini(rmw_dds_common__NodeEntitiesInfo *msg);

typedef struct rmw_dds_common__ParticipantEntitiesInfo {
  /* In place at offsets 0 to 16, so the node sequence count follows at offset 16 without padding. */
  rmw_dds_common__Gid gid;
  /* fini releases each node's two strings and two Gid arrays, then the node array. */
  rmw_dds_common__NodeEntitiesInfo__Sequence node_entities_info_seq;
} rmw_dds_common__ParticipantEntitiesInfo;
VELMORA_SEQUENCE(rmw_dds_common__ParticipantEntitiesInfo__Sequence, rmw_dds_common__ParticipantEntitiesInfo);
VLM_API velmora_buf velmora_rmw_dds_common__ParticipantEntitiesInfo_serialize(const rmw_dds_common__ParticipantEntitiesInfo *msg, uint8_t big_endian);
VLM_API int32_t velmora_rmw_dds_common__ParticipantEntitiesInfo_deserialize(const uint8_t *data, size_t len, rmw_dds_common__ParticipantEntitiesInfo *msg);
VLM_API void velmora_rmw_dds_common__ParticipantEntitiesInfo_fini(rmw_dds_common__ParticipantEntitiesInfo *msg);

/* ---- type_description_interfaces ---- */

typedef struct type_description_interfaces__FieldType {
  /* One byte at offset 0. */
  uint8_t type_id;
  /* Aligned to 8 in the CDR written here, so it sits at offset 8 after 7 padding bytes. */
  uint64_t capacity;
  /* At offset 16. */
  uint64_t string_capacity;
  /* Its length prefix is at offset 24 in a standalone FieldType, and it is the only buffer the
     type owns. */
  RosString nested_type_name;
} type_description_interfaces__FieldType;
VELMORA_SEQUENCE(type_description_interfaces__FieldType__Sequence, type_description_interfaces__FieldType);
VLM_API velmora_buf velmora_type_description_interfaces__FieldType_serialize(const type_description_interfaces__FieldType *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__FieldType_deserialize(const uint8_t *data, size_t len, type_description_interfaces__FieldType *msg);
VLM_API void velmora_type_description_interfaces__FieldType_fini(type_description_interfaces__FieldType *msg);

typedef struct type_description_interfaces__Field {
  RosString name;
  /* Nested in place. type_id comes right after name's NUL, and the padding before capacity depends
     on where that lands. */
  type_description_interfaces__FieldType type;
  /* A second owned string next to name; fini releases both plus type.nested_type_name. */
  RosString default_value;
} type_description_interfaces__Field;
VELMORA_SEQUENCE(type_description_interfaces__Field__Sequence, type_description_interfaces__Field);
VLM_API velmora_buf velmora_type_description_interfaces__Field_serialize(const type_description_interfaces__Field *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__Field_deserialize(const uint8_t *data, size_t len, type_description_interfaces__Field *msg);
VLM_API void velmora_type_description_interfaces__Field_fini(type_description_interfaces__Field *msg);

/* Same layout and bytes as diagnostic_msgs__KeyValue but a distinct C type. */
typedef struct type_description_interfaces__KeyValue {
  RosString key;
  RosString value;
} type_description_interfaces__KeyValue;
VELMORA_SEQUENCE(type_description_interfaces__KeyValue__Sequence, type_description_interfaces__KeyValue);
VLM_API velmora_buf velmora_type_description_interfaces__KeyValue_serialize(const type_description_interfaces__KeyValue *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__KeyValue_deserialize(const uint8_t *data, size_t len, type_description_interfaces__KeyValue *msg);
VLM_API void velmora_type_description_interfaces__KeyValue_fini(type_description_interfaces__KeyValue *msg);

typedef struct type_description_interfaces__IndividualTypeDescription {
  RosString type_name;
  /* Each Field owns three strings. fini releases them for every element, then the array. */
  type_description_interfaces__Field__Sequence fields;
} type_description_interfaces__IndividualTypeDescription;
VELMORA_SEQUENCE(type_description_interfaces__IndividualTypeDescription__Sequence, type_description_interfaces__IndividualTypeDescription);
VLM_API velmora_buf velmora_type_description_interfaces__IndividualTypeDescription_serialize(const type_description_interfaces__IndividualTypeDescription *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__IndividualTypeDescription_deserialize(const uint8_t *data, size_t len, type_description_interfaces__IndividualTypeDescription *msg);
VLM_API void velmora_type_description_interfaces__IndividualTypeDescription_fini(type_description_interfaces__IndividualTypeDescription *msg);

typedef struct type_description_interfaces__TypeDescription {
  /* Nested in place; its type_name and fields are released along with the rest of the structure. */
  type_description_interfaces__IndividualTypeDescription type_description;
  /* Written after type_description with its own count. Each element is released as an
     IndividualTypeDescription would be. */
  type_description_interfaces__IndividualTypeDescription__Sequence referenced_type_descriptions;
} type_description_interfaces__TypeDescription;
VELMORA_SEQUENCE(type_description_interfaces__TypeDescription__Sequence, type_description_interfaces__TypeDescription);
VLM_API velmora_buf velmora_type_description_interfaces__TypeDescription_serialize(const type_description_interfaces__TypeDescription *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__TypeDescription_deserialize(const uint8_t *data, size_t len, type_description_interfaces__TypeDescription *msg);
VLM_API void velmora_type_description_interfaces__TypeDescription_fini(type_description_interfaces__TypeDescription *msg);

typedef struct type_description_interfaces__TypeSource {
  RosString type_name;
  RosString encoding;
  /* The third owned string. All three strings are written with their length prefixes aligned to 4. */
  RosString raw_file_contents;
} type_description_interfaces__TypeSource;
VELMORA_SEQUENCE(type_description_interfaces__TypeSource__Sequence, type_description_interfaces__TypeSource);
VLM_API velmora_buf velmora_type_description_interfaces__TypeSource_serialize(const type_description_interfaces__TypeSource *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__TypeSource_deserialize(const uint8_t *data, size_t len, type_description_interfaces__TypeSource *msg);
VLM_API void velmora_type_description_interfaces__TypeSource_fini(type_description_interfaces__TypeSource *msg);

typedef struct type_description_interfaces__GetTypeDescription_Request {
  RosString type_name;
  RosString type_hash;
  /* One byte after type_hash's NUL. */
  bool include_type_sources;
} type_description_interfaces__GetTypeDescription_Request;
VELMORA_SEQUENCE(type_description_interfaces__GetTypeDescription_Request__Sequence, type_description_interfaces__GetTypeDescription_Request);
VLM_API velmora_buf velmora_type_description_interfaces__GetTypeDescription_Request_serialize(const type_description_interfaces__GetTypeDescription_Request *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__GetTypeDescription_Request_deserialize(const uint8_t *data, size_t len, type_description_interfaces__GetTypeDescription_Request *msg);
VLM_API void velmora_type_description_interfaces__GetTypeDescription_Request_fini(type_description_interfaces__GetTypeDescription_Request *msg);

typedef struct type_description_interfaces__GetTypeDescription_Response {
  /* One byte at offset 0, followed by 3 padding bytes before failure_reason's length at offset 4. */
  bool successful;
  RosString failure_reason;
  /* Nested in place, so its whole tree of strings and Field sequences belongs to this response. */
  type_description_interfaces__TypeDescription type_description;
  type_description_interfaces__TypeSource__Sequence type_sources;
  /* Each element owns a key and a value string. */
  type_description_interfaces__KeyValue__Sequence extra_information;
} type_description_interfaces__GetTypeDescription_Response;
VELMORA_SEQUENCE(type_description_interfaces__GetTypeDescription_Response__Sequence, type_description_interfaces__GetTypeDescription_Response);
VLM_API velmora_buf velmora_type_description_interfaces__GetTypeDescription_Response_serialize(const type_description_interfaces__GetTypeDescription_Response *msg, uint8_t big_endian);
VLM_API int32_t velmora_type_description_interfaces__GetTypeDescription_Response_deserialize(const uint8_t *data, size_t len, type_description_interfaces__GetTypeDescription_Response *msg);
/* Releases the deepest tree in this header: failure_reason, every string and Field sequence under
   type_description, each TypeSource's three strings, and each extra_information key and value. */
VLM_API void velmora_type_description_interfaces__GetTypeDescription_Response_fini(type_description_interfaces__GetTypeDescription_Response *msg);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_MSGS_H */
