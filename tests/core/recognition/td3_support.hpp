#pragma once
// Builds TD3 machine-readable zones with correct check digits for tests.
#include <string>

namespace qjv::test {

struct Td3 {
  std::string document = "312345678";
  std::string nationality = "TWN";
  std::string birth = "800102";  // YYMMDD
  std::string sex = "F";
  std::string expiry = "300303";
  std::string personal = "A123456789";
  std::string surname = "CHEN";
  std::string given = "MEI LING";
};

std::string td3_line1(const Td3& d);
std::string td3_line2(const Td3& d);
// The same line 2 with its composite check digit broken.
std::string td3_line2_bad(const Td3& d);

}  // namespace qjv::test
