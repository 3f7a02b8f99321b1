/*
 * Maps enumerators to string literals, so the returned views stay valid for the whole run.
 */
#include "preprocess/types.hpp"

namespace qjv {

std::string_view document_class_name(DocumentClass c) {
  switch (c) {
    case DocumentClass::TaiwanPassport:
      return "TaiwanPassport";
    case DocumentClass::TaibaoZheng:
      return "TaibaoZheng";
    case DocumentClass::Unknown:
      // Without a default label, compilers can warn when a new enumerator has no case here.
      break;
  }
  return "Unknown";
}

std::string_view side_name(Side s) {
  switch (s) {
    case Side::Top:
      return "Top";
    case Side::Bottom:
      return "Bottom";
    case Side::Left:
      return "Left";
    case Side::Right:
      break;
  }
  return "Right";
}

}  // namespace qjv
