/*
 * Finds, by protobuf reflection, the envelope field that carries a given payload message type, and
 * creates that payload inside an envelope. Of looks in CompositeResponse first and in
 * CompositeBroadcast only when that has no such field, and stops the program when neither has one;
 * Mutable then fills whichever field was found.
 */
#include "responder/EnvelopeField.h"

#include <glog/logging.h>

namespace vornix {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

const FieldDescriptor* FieldOfType(const Descriptor* container, const Descriptor* payload_type) {
  for (int i = 0; i < container->field_count(); ++i) {
    const FieldDescriptor* field = container->field(i);
    // Repeated fields are skipped, so a payload is always a single message. The first match in
    // declaration order wins.
    if (!field->is_repeated() && field->message_type() == payload_type) {
      return field;
    }
  }
  return nullptr;
}

}  // namespace

EnvelopeField EnvelopeField::Of(const Descriptor* payload_type) {
  EnvelopeField field;
  field.answer = FieldOfType(CompositeResponse::descriptor(), payload_type);
  if (field.answer == nullptr) {
    field.notification = FieldOfType(CompositeBroadcast::descriptor(), payload_type);
  }
  CHECK(field.answer != nullptr || field.notification != nullptr)
      << payload_type->full_name() << " is carried by no envelope field";
  return field;
}

google::protobuf::Message* EnvelopeField::Mutable(CompositeResponse& envelope) const {
  if (answer != nullptr) {
    return envelope.GetReflection()->MutableMessage(&envelope, answer);
  }
  // The mutable accessor creates composite_broadcast if the envelope does not have it yet.
  CompositeBroadcast* broadcast = envelope.mutable_composite_broadcast();
  return broadcast->GetReflection()->MutableMessage(broadcast, notification);
}

}  // namespace vornix
