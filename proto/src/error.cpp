/*
 * Puts a codec fault into words: a fixed Chinese phrase chosen by kind alone, and an English
 * message joining the detail with its line and column.
 */
#include <zq/proto/error.hpp>


namespace zq::proto {

std::string_view display(ProtoErrorKind kind) {
  switch (kind) {
    case ProtoErrorKind::Syntax: return "JSON 格式不正确";
    case ProtoErrorKind::TrailingCharacters: return "JSON 值之后还有多余的字符";
    case ProtoErrorKind::TooDeep: return "JSON 嵌套层数过多";
    case ProtoErrorKind::InvalidType: return "字段类型不正确";
    case ProtoErrorKind::InvalidValue: return "字段取值不正确";
    case ProtoErrorKind::UnknownVariant: return "未知的取值";
    case ProtoErrorKind::MissingField: return "缺少必需的字段";
    case ProtoErrorKind::DuplicateField: return "字段重复出现";
  }
  // Reached only by a value outside the cases above.
  return "记录格式不正确";
}

std::string ProtoError::message() const {
  return detail + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace zq::proto
