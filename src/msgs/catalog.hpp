// The catalogue of fixed message types: one line per structure of velmora/msgs.h, with its package,
// its name and its member names in definition order. Nested types come before the types holding them.
//
// To add a type: declare its structure, its __Sequence record and its three functions in
// velmora/msgs.h, then add one line here. Codec, fini, exports and DDS type name follow.
#pragma once

#include "msgs/describe.hpp"

// Each X entry gives the package, the type name and the member names. codec.hpp expands the same
// list with a macro that joins package and name with a double underscore, so geometry_msgs, Pose
// names the structure geometry_msgs__Pose and the alias vlm::msgs::geometry_msgs::Pose. A name may
// repeat across packages, as Pose in geometry_msgs and turtlesim, because each package gets its
// own namespace. The codec walks the field table by index, so member order is the order of the CDR
// bytes.
#define VLM_FIXED_TYPES(X) \
  X(builtin_interfaces, Time, sec, nanosec) \
  X(std_msgs, Header, stamp, frame_id) \
  X(std_msgs, String, data) \
  X(geometry_msgs, Point, x, y, z) \
  X(geometry_msgs, Quaternion, x, y, z, w) \
  X(geometry_msgs, Vector3, x, y, z) \
  X(geometry_msgs, Pose, position, orientation) \
  X(geometry_msgs, PoseStamped, header, pose) \
  X(geometry_msgs, Transform, translation, rotation) \
  X(geometry_msgs, TransformStamped, header, child_frame_id, transform) \
  X(geometry_msgs, Twist, linear, angular) \
  X(sensor_msgs, Imu, header, orientation, orientation_covariance, angular_velocity, angular_velocity_covariance, linear_acceleration, linear_acceleration_covariance) \
  X(tf2_msgs, TFMessage, transforms) \
  X(turtlesim, Pose, x, y, theta, linear_velocity, angular_velocity) \
  X(unique_identifier_msgs, UUID, uuid) \
  X(diagnostic_msgs, KeyValue, key, value) \
  X(diagnostic_msgs, DiagnosticStatus, level, name, message, hardware_id, values) \
  X(diagnostic_msgs, DiagnosticArray, header, status) \
  X(example_interfaces, AddTwoInts_Request, a, b) \
  X(example_interfaces, AddTwoInts_Response, sum) \
  X(example_interfaces, Fibonacci_Goal, order) \
  X(example_interfaces, Fibonacci_Result, sequence) \
  X(example_interfaces, Fibonacci_Feedback, sequence) \
  X(example_interfaces, Fibonacci_SendGoal_Request, goal_id, goal) \
  X(example_interfaces, Fibonacci_SendGoal_Response, accepted, stamp) \
  X(example_interfaces, Fibonacci_GetResult_Request, goal_id) \
  X(example_interfaces, Fibonacci_GetResult_Response, status, result) \
  X(example_interfaces, Fibonacci_FeedbackMessage, goal_id, feedback) \
  X(lifecycle_msgs, State, id, label) \
  X(lifecycle_msgs, Transition, id, label) \
  X(lifecycle_msgs, ChangeState_Request, transition) \
  X(lifecycle_msgs, ChangeState_Response, success) \
  X(lifecycle_msgs, GetState_Request, structure_needs_at_least_one_member) \
  X(lifecycle_msgs, GetState_Response, current_state) \
  X(rcl_interfaces, ParameterValue, type, bool_value, integer_value, double_value, string_value, byte_array_value, bool_array_value, integer_array_value, double_array_value, string_array_value) \
  X(rcl_interfaces, Parameter, name, value) \
  X(rcl_interfaces, FloatingPointRange, from_value, to_value, step) \
  X(rcl_interfaces, IntegerRange, from_value, to_value, step) \
  X(rcl_interfaces, ParameterDescriptor, name, type, description, additional_constraints, read_only, dynamic_typing, floating_point_range, integer_range) \
  X(rcl_interfaces, ParameterEvent, stamp, node, new_parameters, changed_parameters, deleted_parameters) \
  X(rcl_interfaces, SetParametersResult, successful, reason) \
  X(rcl_interfaces, ListParametersResult, names, prefixes) \
  X(rcl_interfaces, Log, stamp, level, name, msg, file, function, line) \
  X(rcl_interfaces, GetParameters_Request, names) \
  X(rcl_interfaces, GetParameters_Response, values) \
  X(rcl_interfaces, SetParameters_Request, parameters) \
  X(rcl_interfaces, SetParameters_Response, results) \
  X(rcl_interfaces, SetParametersAtomically_Request, parameters) \
  X(rcl_interfaces, SetParametersAtomically_Response, result) \
  X(rcl_interfaces, GetParameterTypes_Request, names) \
  X(rcl_interfaces, GetParameterTypes_Response, types) \
  X(rcl_interfaces, DescribeParameters_Request, names) \
  X(rcl_interfaces, DescribeParameters_Response, descriptors) \
  X(rcl_interfaces, ListParameters_Request, prefixes, depth) \
  X(rcl_interfaces, ListParameters_Response, result) \
  X(rmw_dds_common, Gid, data) \
  X(rmw_dds_common, NodeEntitiesInfo, node_namespace, node_name, reader_gid_seq, writer_gid_seq) \
  X(rmw_dds_common, ParticipantEntitiesInfo, gid, node_entities_info_seq) \
  X(type_description_interfaces, FieldType, type_id, capacity, string_capacity, nested_type_name) \
  X(type_description_interfaces, Field, name, type, default_value) \
  X(type_description_interfaces, KeyValue, key, value) \
  X(type_description_interfaces, IndividualTypeDescription, type_name, fields) \
  X(type_description_interfaces, TypeDescription, type_description, referenced_type_descriptions) \
  X(type_description_interfaces, TypeSource, type_name, encoding, raw_file_contents) \
  X(type_description_interfaces, GetTypeDescription_Request, type_name, type_hash, include_type_sources) \
  X(type_description_interfaces, GetTypeDescription_Response, successful, failure_reason, type_description, type_sources, extra_information)

// The list is expanded here with VLM_DESCRIBE from msgs/describe.hpp in every translation unit
// that includes this header. codec.hpp includes it and expands the list a second time for its
// record aliases. Macro expansion emits entries in list order, which is why a nested type's entry
// must precede the entries that use it.
VLM_FIXED_TYPES(VLM_DESCRIBE)
