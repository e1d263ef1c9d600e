// docs/tarnwick-protocol.md has a reference of every request: its fields with their types and
// labels, and the answer with its payload fields. This test keeps that reference and the schema
// in step, in both directions.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol.pb.h"
#include "protocol_responses.pb.h"

namespace vornix {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// One line per request ("get_frames"), per field of a request ("get_frames.count int32
// required") and per answer ("get_frames -> get_frames(frame, has_more)", "exit -> none").
using ReferenceLines = std::set<std::string>;

std::string LabelWordOf(const FieldDescriptor& field) {
  if (field.is_required()) return "required";
  if (field.is_repeated()) return "repeated";
  return "optional";
}

std::string ShortTypeOf(const FieldDescriptor& field) {
  if (field.message_type() != nullptr) return field.message_type()->name();
  if (field.enum_type() != nullptr) return field.enum_type()->name();
  return FieldDescriptor::TypeName(field.type());
}

std::string AnswerLine(const std::string& request, const std::string& answer, const std::vector<std::string>& payload) {
  std::string line = request + " -> " + answer;
  if (answer == "none") return line;
  line += "(";
  for (std::size_t i = 0; i < payload.size(); ++i) line += (i == 0 ? "" : ", ") + payload[i];
  return line + ")";
}

// The payload of the answer `answer`: the fields of its message after `common_response`.
std::vector<std::string> PayloadOf(const FieldDescriptor& answer) {
  std::vector<std::string> payload;
  const Descriptor& message = *answer.message_type();
  for (int i = 0; i < message.field_count(); ++i) {
    if (message.field(i)->name() != "common_response") payload.push_back(message.field(i)->name());
  }
  return payload;
}

ReferenceLines InSchema() {
  ReferenceLines lines;
  const Descriptor& requests = *CompositeRequest::descriptor();
  for (int i = 0; i < requests.field_count(); ++i) {
    const FieldDescriptor& request = *requests.field(i);
    lines.insert(request.name());
    const Descriptor& message = *request.message_type();
    for (int j = 0; j < message.field_count(); ++j) {
      const FieldDescriptor& field = *message.field(j);
      lines.insert(request.name() + "." + field.name() + " " + ShortTypeOf(field) + " " + LabelWordOf(field));
    }
  }
  return lines;
}

// The answers the reference names, by request.
using Answers = std::map<std::string, std::pair<std::string, std::vector<std::string>>>;

// The section "## Request reference" holds one "### `request`" heading per request; any other
// heading ends that request's part. In it, each table row "| `field` | type | label | ..." is one
// field, and the line "Answer: `field` (`payload`, ...)" or "Answer: none" names the answer.
struct Reference {
  ReferenceLines lines;
  Answers answers;
};

Reference InDocument(std::istream& document) {
  static const std::regex request_heading(R"(^### `(\w+)`\s*$)");
  static const std::regex field_row(R"(^\| `(\w+)` \| `?(\w+)`? \| (required|optional|repeated) \|)");
  static const std::regex answer_line(R"(^Answer: (?:none|`(\w+)`(?: \(([^)]*)\))?))");
  static const std::regex code_word(R"(`(\w+)`)");
  Reference reference;
  bool in_reference = false;
  std::string request;
  std::string text;
  while (std::getline(document, text)) {
    std::smatch found;
    if (text.starts_with("## ")) in_reference = text == "## Request reference";
    if (text.starts_with("#")) {
      request = in_reference && std::regex_match(text, found, request_heading) ? found[1].str() : "";
      if (!request.empty()) reference.lines.insert(request);
      continue;
    }
    if (request.empty()) continue;
    if (std::regex_search(text, found, field_row)) {
      reference.lines.insert(request + "." + found[1].str() + " " + found[2].str() + " " + found[3].str());
    } else if (std::regex_search(text, found, answer_line)) {
      const std::string payload_text = found[2].str();
      std::vector<std::string> payload;
      for (auto it = std::sregex_iterator(payload_text.begin(), payload_text.end(), code_word);
           it != std::sregex_iterator(); ++it) {
        payload.push_back((*it)[1].str());
      }
      reference.answers[request] = {found[1].matched ? found[1].str() : "none", payload};
    }
  }
  return reference;
}

// What is wrong with the documented answers: a request without one, an answer in a field that
// the responses do not have, another field than the one named after the request where there is
// one, or a payload other than the answer message's.
std::string AnswerProblems(const ReferenceLines& requests, const Answers& answers) {
  const Descriptor& responses = *CompositeResponse::descriptor();
  std::string problems;
  for (const std::string& request : requests) {
    if (request.find_first_of(". ") != std::string::npos) continue;
    const auto documented = answers.find(request);
    if (documented == answers.end()) {
      problems += "\n    " + request + ": no answer line";
      continue;
    }
    const auto& [answer, payload] = documented->second;
    const FieldDescriptor* own = responses.FindFieldByName(request);
    const FieldDescriptor* named = responses.FindFieldByName(answer);
    const std::string line = AnswerLine(request, answer, payload);
    if (own != nullptr && answer != request) {
      problems += "\n    " + line + ": answered in `" + request + "`";
    } else if (answer != "none" && (named == nullptr || named->name() == "composite_broadcast")) {
      problems += "\n    " + line + ": no such answer";
    } else if (named != nullptr && payload != PayloadOf(*named)) {
      problems += "\n    " + line + ": the payload is " + AnswerLine(request, answer, PayloadOf(*named));
    }
  }
  return problems;
}

std::string MissingFrom(const ReferenceLines& from, const ReferenceLines& present) {
  std::vector<std::string> missing;
  std::set_difference(present.begin(), present.end(), from.begin(), from.end(), std::back_inserter(missing));
  std::string text;
  for (const std::string& line : missing) text += "\n    " + line;
  return text;
}

TEST(ProtocolReference, EveryRequestFieldAndAnswerIsInTheReferenceAndNothingElse) {
  std::ifstream document(TARNWICK_PROTOCOL_DOCUMENT);
  ASSERT_TRUE(document) << "cannot read " << TARNWICK_PROTOCOL_DOCUMENT;
  const Reference documented = InDocument(document);
  const ReferenceLines schema = InSchema();
  EXPECT_EQ(MissingFrom(documented.lines, schema), "")
      << "requests and fields of the schema that " << TARNWICK_PROTOCOL_DOCUMENT << " does not list like this";
  EXPECT_EQ(MissingFrom(schema, documented.lines), "")
      << "requests and fields of " << TARNWICK_PROTOCOL_DOCUMENT << " that the schema does not have like this";
  EXPECT_EQ(AnswerProblems(documented.lines, documented.answers), "")
      << "answers of " << TARNWICK_PROTOCOL_DOCUMENT << " that the schema does not have like this";
}

TEST(ProtocolReference, ReadingTheDocumentFindsRequestsFieldsAndAnswers) {
  std::istringstream document(R"(# Protocol
### `outside`
| `stray` | int32 | required | |
Answer: `stray`

## Request reference

### `get_frames`

| field | type | label | use |
|---|---|---|---|
| `thread_id` | uint32 | required | the thread |
| `count` | `int32` | required | how many |

Answer: `get_frames` (`frame`, `has_more`): the frames.

### `exit`

No fields. Answer: none, later.

Answer: none

#### Notes
| `note` | string | optional | not a field |

## Notifications
### `process_running`
| `x` | int32 | required | |
)");
  const Reference reference = InDocument(document);
  EXPECT_EQ(reference.lines, (ReferenceLines{"exit", "get_frames", "get_frames.count int32 required",
                                             "get_frames.thread_id uint32 required"}));
  EXPECT_EQ(reference.answers, (Answers{{"get_frames", {"get_frames", {"frame", "has_more"}}},
                                        {"exit", {"none", {}}}}));
}

TEST(ProtocolReference, AnswerProblemsNameWrongFieldsAndPayloads) {
  const ReferenceLines requests{"get_frames", "remote_launch", "disassemble_until_pivot", "exit", "get_vars"};
  const Answers answers{{"get_frames", {"get_threads", {"thread"}}},
                        {"remote_launch", {"launch", {"pid"}}},
                        {"disassemble_until_pivot", {"composite_broadcast", {}}},
                        {"exit", {"none", {}}}};
  EXPECT_EQ(AnswerProblems(requests, answers),
            "\n    disassemble_until_pivot -> composite_broadcast(): no such answer"
            "\n    get_frames -> get_threads(thread): answered in `get_frames`"
            "\n    get_vars: no answer line");
}

}  // namespace
}  // namespace vornix
