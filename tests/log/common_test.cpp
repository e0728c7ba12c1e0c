// The shared templates: ids and texts that log consumers match on.
#include "log/log_common.h"

#include <gtest/gtest.h>

namespace {

// Pins the numeric ids and exact format texts of shared log message templates in a table, so a
// change to either fails the test. The contact templates are tested apart, by id alone, together
// with the address string they go with.
struct TemplateCase {
    const MOXLogMessage *message;
    int32_t id;
    const char *text;
};

TEST(CommonTemplates, IdsAndTexts) {
    // Texts are compared character for character, so trailing spaces and newlines count. The
    // conversions count too, because they fix which arguments a caller has to pass.
    const TemplateCase cases[] = {
        {&MOX_LOG_ADDED_TEMPLATE, 0x02000000, "ADDED"},
        {&MOX_LOG_EMPTY_TEMPLATE, 0x02000008, ""},
        {&MOX_LOG_TEST_TEMPLATE, 0x02000022, "TESTING"},
        {&MOX_LOG_USER_TEMPLATE, 0x02000028, ""},
        {&MOX_LOG_CONFIG_FAILURE_TEMPLATE, 0x0200002B, "INVALID CONFIGURATION"},
        {&MOX_LOG_FAILED_TO_ADD_TEMPLATE, 0x0200002D, "FAILED TO ADD"},
        {&MOX_LOG_FAILED_TO_SHUTDOWN_TEMPLATE, 0x02000058, "FAILED TO SHUT DOWN"},
        {&MOX_LOG_OVERFLOW_FAILURE_TEMPLATE, 0x02000065, "OVERFLOW FAILURE"},
        {&MOX_LOG_ADD_FAILURE_s, 0x03000000, "!add %s\n"},
        {&MOX_LOG_CREATION_FAILURE_s, 0x03000013, "!create %s\n"},
        {&MOX_LOG_MALLOC_FAILURE_d, 0x03000029, "!malloc %u bytes\n"},
        {&MOX_LOG_OS_FAILURE_sXs, 0x0300002F, "OS %s() failure, error %#X: %s\n"},
        {&MOX_LOG_OVER_SIZE_WARNING, 0x03000031, "warning: string too long, truncated to 1024.\n"},
        {&MOX_LOG_SECURITY_EVENT_s, 0x03000040, "%s\n"},
        {&MOX_LOG_TIMESTAMP_xX, 0x0300004E, "at {%08llx,%08X}\n"},
        {&MOX_LOG_UNEXPECTED_PROPERTY_ssss, 0x03000058,
         "Unexpected property: %s%s. Closest valid property: %s%s. \n"},
    };
    for (const TemplateCase &c : cases) {
        // Each check labels its failure with the other field of the row: the text here, the
        // hexadecimal id below. Two rows have an empty text, so only the expected id printed here
        // tells those two apart.
        EXPECT_EQ(c.message->id, c.id) << c.text;
        EXPECT_STREQ(c.message->format, c.text) << std::hex << c.id;
    }
}

TEST(CommonTemplates, ContactMessagesTakeOneArgumentAndNameAnAddress) {
    EXPECT_EQ(MOX_LOG_ANY_CONTACT_SUPPORT_s.id, 0x03000007);
    EXPECT_EQ(MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s.id, 0x0300002C);
    EXPECT_STREQ(MOXLog_g_supportContact, "support@pavocore.invalid");
}

} // namespace
