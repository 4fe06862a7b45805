// Feeds received tf2_msgs/TFMessage structures into a transform buffer.
#pragma once

#include "tf/buffer.hpp"
#include "velmora/msgs.h"

namespace vlm::tf {

// Inserts the message's transforms in sequence order. A string with a null data pointer or size 0
// reads as the empty name. Static transforms (from /tf_static) hold for every time.
void insert_tf_message(TfBuffer& buffer, const tf2_msgs__TFMessage& message, bool is_static = false);

}  // namespace vlm::tf
