#pragma once

#include <google/protobuf/descriptor.h>

#include "protocol_responses.pb.h"

namespace vornix {

// Where a payload type is carried: a field of CompositeResponse (answers) or a field of its
// composite_broadcast (notifications). Each answer and notification type has exactly one field.
struct EnvelopeField {
  static EnvelopeField Of(const google::protobuf::Descriptor* payload_type);

  // Creates the payload in a fresh envelope and returns it.
  google::protobuf::Message* Mutable(CompositeResponse& envelope) const;

  const google::protobuf::FieldDescriptor* answer = nullptr;
  const google::protobuf::FieldDescriptor* notification = nullptr;
};

template <typename Payload>
Payload* MutablePayload(CompositeResponse& envelope) {
  static const EnvelopeField field = EnvelopeField::Of(Payload::descriptor());
  return static_cast<Payload*>(field.Mutable(envelope));
}

}  // namespace vornix
