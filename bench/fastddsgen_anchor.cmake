# fastddsgen-generated types for Imu, TFMessage and PointCloud2 (the anchors of msgs_bench), generated
# at build time from the interface files. Sets VLM_FASTDDSGEN_ANCHOR to the library target, or leaves
# it empty with a message when fastddsgen, Fast CDR or the interface files are missing.
#
# Fastddsgen 2.x cannot read the interface files as they are: it stops at escaped quotes inside
# @verbatim texts and at a member named like its type (TransformStamped's `transform`), and it writes
# include paths relative to the input. The copies it reads have the @verbatim annotations removed,
# includes flattened, and that member renamed (names do not change the CDR bytes).
set(VLM_FASTDDSGEN_ANCHOR "")
find_program(VLM_FASTDDSGEN fastddsgen)
find_package(fastcdr QUIET)
set(_idl_root "${VLM_SHARED_DIR}/ros2-interfaces/share")
if(NOT VLM_FASTDDSGEN OR NOT fastcdr_FOUND)
  message(STATUS "fastddsgen or Fast CDR not found: msgs_bench runs without its fastddsgen anchors")
  return()
endif()
if(NOT EXISTS "${_idl_root}/tf2_msgs/msg/TFMessage.idl")
  message(STATUS "ros2-interfaces not found under ${VLM_SHARED_DIR}: msgs_bench runs without its fastddsgen anchors")
  return()
endif()

set(_gen "${CMAKE_CURRENT_BINARY_DIR}/fastddsgen")
set(_idls builtin_interfaces/msg/Time std_msgs/msg/Header geometry_msgs/msg/Vector3 geometry_msgs/msg/Quaternion
  geometry_msgs/msg/Transform geometry_msgs/msg/TransformStamped tf2_msgs/msg/TFMessage sensor_msgs/msg/Imu
  sensor_msgs/msg/PointField sensor_msgs/msg/PointCloud2)
set(_inputs "")
set(_sources "")
foreach(rel IN LISTS _idls)
  get_filename_component(name ${rel} NAME)
  file(READ "${_idl_root}/${rel}.idl" text)
  # @verbatim (language="comment", text="..." "...") with escaped quotes inside the strings.
  string(REGEX REPLACE "@verbatim[ \t\r\n]*\\(([^()\"]|\"([^\"\\\\]|\\\\.)*\")*\\)" "" text "${text}")
  string(REGEX REPLACE "#include \"[^\"]*/([^\"/]+\\.idl)\"" "#include \"\\1\"" text "${text}")
  string(REPLACE "Transform transform;" "Transform transform_;" text "${text}")
  file(WRITE "${_gen}/idl/${name}.idl.tmp" "${text}")
  file(COPY_FILE "${_gen}/idl/${name}.idl.tmp" "${_gen}/idl/${name}.idl" ONLY_IF_DIFFERENT)
  list(APPEND _inputs "${_gen}/idl/${name}.idl")
  list(APPEND _sources "${_gen}/${name}.cxx")
endforeach()

add_custom_command(OUTPUT ${_sources}
  COMMAND ${VLM_FASTDDSGEN} -replace -d "${_gen}" -I "${_gen}/idl" -typeros2
    "${_gen}/idl/TFMessage.idl" "${_gen}/idl/Imu.idl" "${_gen}/idl/PointCloud2.idl" > "${_gen}/fastddsgen.log"
  DEPENDS ${_inputs}
  COMMENT "Generating the fastddsgen anchors (Imu, TFMessage, PointCloud2)")
add_library(vlm_fastddsgen_anchor STATIC ${_sources})
target_include_directories(vlm_fastddsgen_anchor SYSTEM PUBLIC "${_gen}")
target_link_libraries(vlm_fastddsgen_anchor PUBLIC fastcdr)
target_compile_options(vlm_fastddsgen_anchor PRIVATE -w)
set(VLM_FASTDDSGEN_ANCHOR vlm_fastddsgen_anchor)
