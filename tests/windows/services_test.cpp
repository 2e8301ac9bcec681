// The three services through the DLL: the NUL-terminated contract shared
// with libzorvane.so, and what a Windows host also relies on.
#include <string>

#include <gtest/gtest.h>

#include "host.hpp"
#include "support/nul_contract.hpp"

namespace {

namespace nul = zorvane::test::nul;

class Services : public ::testing::Test {
protected:
    host::Library dll;
};

// The NUL-terminated contract that libzorvane.so keeps too
// (tests/support/nul_contract.hpp).
TEST_F(Services, Md5KnownAnswers) { nul::ExpectMd5Vectors(dll); }

TEST_F(Services, TextCasesBothWaysInEitherCase) { nul::ExpectTextCases(dll); }

TEST_F(Services, DesKnownAnswers) { nul::ExpectDesKnownAnswers(dll); }

TEST_F(Services, EmptyResultsAreOneConstantZeroByte) {
    const char* empty = nul::ExpectOneEmptyResult(dll);
    ASSERT_NE(empty, nullptr);
    // The constant lies in the DLL's own image, not in a heap.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(empty, &info, sizeof info), 0u);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(dll.module()));
}

class NulContract : public Services, public ::testing::WithParamInterface<nul::Case> {};

TEST_P(NulContract, GivesItsResult) { nul::ExpectCase(dll, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Dll, NulContract, ::testing::ValuesIn(nul::kCases), nul::CaseName);

// A host may read GetLastError after a call of its own around one into the
// library: a call that succeeds leaves the value as it found it.
TEST_F(Services, CallsLeaveTheThreadsLastErrorAlone) {
    const std::string cipher = dll.encrypt("Hello, World!", "K");
    const struct {
        const char* name;
        const char* (*call)(const host::Library&, const std::string&);
    } calls[] = {
        {"MD5PrintString", [](const host::Library& d, const std::string&) { return d.md5("abc"); }},
        {"EncryStrHex", [](const host::Library& d, const std::string&) { return d.encrypt("abc", "K"); }},
        {"DecryStrHex", [](const host::Library& d, const std::string& c) { return d.decrypt(c.c_str(), "K"); }},
        {"empty EncryStrHex", [](const host::Library& d, const std::string&) { return d.encrypt("", "K"); }},
    };
    for (const auto& c : calls) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        ASSERT_NE(c.call(dll, cipher), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
    }
}

}  // namespace
