// Content filter classes, the policies and properties built with them and
// their signatures, and content-filtered topics with their attached readers:
// creation, updates pushed to the readers and rolled back, destruction.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "participantFilters.h"
#include "reda/reda_fastBuffer.h"
#include "support/hex.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using prestest::FilterDouble;

// Drives content filters through a real participant, from registering a class to destroying the
// last topic that uses it. The two FilterDouble classes, used here as DDSSQL and U, record the
// compile and finalize calls they get and can be told to fail the next compile, so a test can
// follow one handle from its creation to its release. LaidProperty builds the flat text buffer
// that policies and signatures are made from, and serves both as input and as a reference for what
// the participant produces. Readers are stood in for by addresses, with each policy told to them
// collected in notified_. A test has to call start or startWithTopic before it uses participant_,
// and clears notified_ when it wants to count only later notifications.
class ContentFilters : public prestest::ParticipantFilters {};

// A property laid out as its texts in order, each with its NUL, in a buffer
// of at least capacity octets.
struct LaidProperty {
    // Offsets are collected first and turned into pointers only once bytes has its final size,
    // since growing a buffer would move it. The texts F, A, U, x with parameters a, b get offsets
    // 0, 2, 4 and 6, a parameterOffset of 8 and a length of 12. The property points into bytes, so
    // a copied LaidProperty would still point at the buffer of the one it was copied from.
    LaidProperty(const std::vector<std::string> &texts, const std::vector<std::string> &parameters,
                 size_t capacity = 0) {
        std::string laid;
        std::vector<size_t> offsets;
        for (const std::string &t : texts) {
            offsets.push_back(laid.size());
            laid += t;
            laid.push_back('\0');
        }
        const size_t parameterOffset = laid.size();
        for (const std::string &t : parameters) {
            laid += t;
            laid.push_back('\0');
        }
        // Without a capacity the buffer is exactly as long as the texts, so maximum equals length.
        // With a larger one the tail is filled with NULs that length does not cover.
        bytes.assign(std::max(capacity, laid.size()), '\0');
        std::memcpy(bytes.data(), laid.data(), laid.size());
        property.maximum = static_cast<uint32_t>(bytes.size());
        property.length = static_cast<uint32_t>(laid.size());
        property.buffer = bytes.data();
        char **members[] = {&property.contentFilterName, &property.relatedTopicName,
                            &property.filterName, &property.filterExpression};
        // Texts past the fourth have no member to receive them, though they still take room ahead
        // of the parameters. With fewer than four texts the remaining members stay null.
        for (size_t i = 0; i < offsets.size() && i < 4; ++i) {
            *members[i] = bytes.data() + offsets[i];
        }
        // The parameters are found through a single pointer to the first, the others following it
        // NUL by NUL. With no parameters and no spare capacity this points one past the end of the
        // buffer and must not be read.
        property.parameters = bytes.data() + parameterOffset;
        property.parameterCount = static_cast<int32_t>(parameters.size());
    }
    std::vector<char> bytes;
    PRESContentFilterProperty property{};
};

using pavo::test::hex;

// Keeps empty items, the last one included: "a||b" gives "a", "" and "b", and "a|" gives "a" and
// "". An empty text gives no items at all, not one empty item.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) {
        out.push_back(item);
    }
    // std::getline stops at the end of the input without reporting an empty item after a final
    // separator, so that item is added here.
    if (!text.empty() && text.back() == separator) {
        out.emplace_back();
    }
    return out;
}

TEST_F(ContentFilters, DefaultClassAndListing) {
    start();
    PRESContentFilter filter{};
    ASSERT_EQ(PRESParticipant_lookupContentFilterType(participant_, "MOXSQLFILTER", &filter,
                                                      nullptr, 0, worker_),
              1);
    EXPECT_EQ(filter.preferDeserializedEvaluation, 1);
    const int sample = 0;
    EXPECT_EQ(filter.evaluate(0, filter.filterObject, nullptr, &sample, nullptr), 1);
    EXPECT_EQ(filter.evaluateOnSerialized(0, filter.filterObject, nullptr, &sample, nullptr), 1);
    // Starts at a value other than 0, so the check below fails if a successful compile leaves the
    // error unwritten.
    int error = 7;
    EXPECT_NE(filter.compile(0, nullptr, "x > 1", nullptr, 0, nullptr, nullptr, nullptr, &error),
              nullptr);
    EXPECT_EQ(error, 0);

    int32_t count = 0;
    // A null array turns the call into a query: it succeeds and only count is written.
    ASSERT_EQ(PRESParticipant_getContentFilterTypes(participant_, nullptr, &count, 0, worker_), 1);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(registerClass("DDSSQL", sql_), 1);
    char sentinel[] = "untouched";
    char *names[2] = {sentinel, sentinel};
    // Room for one name while two classes are registered: the call must fail, put the needed 2
    // into count and leave both entries alone, so that a caller can retry with a large enough
    // array.
    count = 1;
    EXPECT_EQ(PRESParticipant_getContentFilterTypes(participant_, names, &count, 1, worker_), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names[0], sentinel);
    EXPECT_EQ(names[1], sentinel);
    count = 2;
    ASSERT_EQ(PRESParticipant_getContentFilterTypes(participant_, names, &count, 1, worker_), 1);
    ASSERT_EQ(count, 2);
    // The names are copied before they are freed below, and sorted because the test does not rely
    // on the order in which classes are listed.
    std::vector<std::string> listed{names[0], names[1]};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"DDSSQL", "MOXSQLFILTER"}));
    // The listed names are heap strings that belong to the caller, who has to free each one.
    for (char *name : names) {
        MOXOsapiHeap_freeString(name);
    }
}

TEST_F(ContentFilters, RegisteringATakenName) {
    start();
    ASSERT_EQ(registerClass("U", user_), 1);
    ASSERT_EQ(stringCount("U"), 1);
    FilterDouble other;
    // The same filter object under its own name and a different object under that name are told
    // apart only by the log message. Both give the same fail reason.
    const struct {
        FilterDouble *filter;
        const char *message;
    } cases[] = {{&user_, "ContentFilterType U already exists"},
                 {&other, "name 'U' is not unique"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log(PRESLog_setBitmaps);
        int failReason = 0;
        EXPECT_EQ(registerClass("U", *c.filter, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ALREADY_EXISTS);
        EXPECT_EQ(log.count(c.message), 1) << log.all("|");
        // A refused registration must not hold on to the name: a count of 2 here would keep the
        // string alive after the class is unregistered.
        EXPECT_EQ(stringCount("U"), 1);
    }
}

// A class is held by the filtered topics built on it, so the order is fixed: destroy the topic,
// which finalizes its compiled handle, then unregister the class, which hands the registered
// filter object back through the last pointer. A string count of -1 shows that the name has no
// record left.
TEST_F(ContentFilters, ClassInUseIsNotUnregistered) {
    startWithTopic();
    PRESContentFilteredTopic *cft = createFiltered("F", "x > 1", {}, "U");
    ASSERT_NE(cft, nullptr);
    EXPECT_EQ(classUsers("U"), 1);
    int failReason = 0;
    void *object = nullptr;
    EXPECT_EQ(PRESParticipant_unregisterContentFilterType(participant_, &failReason, "U", &object,
                                                          worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
    ASSERT_EQ(PRESParticipant_destroyContentFilteredTopic(participant_, &failReason, cft, worker_),
              1);
    EXPECT_EQ(user_.finalized, std::vector<void *>{user_.compiles.at(0).handle});
    EXPECT_EQ(PRESParticipant_unregisterContentFilterType(participant_, &failReason, "U", &object,
                                                          worker_),
              1);
    EXPECT_EQ(object, &user_);
    EXPECT_EQ(stringCount("U"), -1);
    EXPECT_EQ(stringCount("F"), -1);
    EXPECT_EQ(localEndpoints(topic_), 0);
}

TEST_F(ContentFilters, PolicyRebuildAndCompileCodes) {
    startWithTopic();
    for (FilterDouble *filter : {&sql_, &user_}) {
        // The rebuild differs by class. DDSSQL is compiled afresh with no previous handle, and the
        // old handle is then finalized. U is handed the old handle as previous, and nothing is
        // finalized on its behalf.
        const bool named = filter == &sql_;
        SCOPED_TRACE(named ? "DDSSQL" : "U");
        LaidProperty laid({"F", "A", named ? "DDSSQL" : "U", "x > %0"}, {"1"});
        PRESContentFilteredTopicPolicy policy{};
        int failReason = 0;
        const int owner = 0;
        ASSERT_EQ(PRESParticipant_createContentFilteredTopicPolicy(
                      participant_, &failReason, const_cast<int *>(&owner), &laid.property, &policy,
                      nullptr, nullptr, nullptr, worker_),
                  1);
        EXPECT_EQ(policy.doFilter, 1);
        // Saved now because the next call is given this same policy both as its result and as the
        // one to rebuild from, so the handle in it is replaced.
        void *first = policy.handle;
        ASSERT_EQ(PRESParticipant_createContentFilteredTopicPolicy(
                      participant_, &failReason, const_cast<int *>(&owner), &laid.property, &policy,
                      &policy, nullptr, nullptr, worker_),
                  1);
        ASSERT_EQ(filter->compiles.size(), 2u);
        EXPECT_EQ(filter->compiles[1].previous, named ? nullptr : first);
        EXPECT_EQ(filter->finalized, named ? std::vector<void *>{first} : std::vector<void *>{});
        EXPECT_EQ(filter->compiles[1].parameters, std::vector<std::string>{"1"});

        // Codes 1 and 2 fail with their level, 0 succeeds.
        for (int code : {1, 2}) {
            LogCapture log(PRESLog_setBitmaps);
            filter->nextError = code;
            EXPECT_EQ(PRESParticipant_createContentFilteredTopicPolicy(
                          participant_, &failReason, const_cast<int *>(&owner), &laid.property,
                          &policy, nullptr, nullptr, nullptr, worker_),
                      0);
            // The class's own error code comes back as the fail reason, without being mapped to
            // one of the PRES_RETURN values.
            EXPECT_EQ(failReason, code);
            const auto entries = log.entries();
            ASSERT_EQ(log.count("content filter compile error"), 1) << log.all("|");
            for (const auto &e : entries) {
                if (e.text.find("compile error") != std::string::npos) {
                    // The captured level is an index while the constants are bit masks, hence the
                    // shift. Code 1 is logged as an exception and code 2 as a warning.
                    EXPECT_EQ(1 << e.levelIndex,
                              code == 1 ? MOX_LOG_BIT_EXCEPTION : MOX_LOG_BIT_WARN);
                }
            }
        }
        filter->nextError = 0;
    }
}

TEST_F(ContentFilters, PropertyLayoutIsChecked) {
    startWithTopic();
    PRESContentFilteredTopicPolicy policy{};
    int failReason = 0;
    // The unspoiled layout has to pass first. Otherwise the refusals below could come from
    // something all the cases share instead of from the spoiled member.
    LaidProperty good({"F", "A", "U", "x"}, {"a", "b"});
    ASSERT_EQ(PRESParticipant_createContentFilteredTopicPolicy(participant_, &failReason, nullptr,
                                                               &good.property, &policy, nullptr,
                                                               nullptr, nullptr, worker_),
              1);
    // The reference for the check after the loop: an equal count there proves that none of the bad
    // layouts reached the compile of U.
    const size_t compiles = user_.compiles.size();
    // Each property is refused before the class sees it.
    const struct {
        const char *name;
        // Lambdas without captures convert to this plain function pointer. Each one breaks a
        // single rule of a layout 12 octets long: a count of 3 asks for a text that is not there,
        // a count of 1 leaves "b" and its NUL unclaimed, and a length of 11 cuts off the final
        // NUL.
        void (*spoil)(LaidProperty &);
    } cases[] = {
        {"one parameter more than laid", [](LaidProperty &l) { ++l.property.parameterCount; }},
        {"one parameter less", [](LaidProperty &l) { --l.property.parameterCount; }},
        {"length past the maximum",
         [](LaidProperty &l) { l.property.length = l.property.maximum + 1; }},
        {"expression before the class name",
         [](LaidProperty &l) { std::swap(l.property.filterName, l.property.filterExpression); }},
        {"text outside the buffer",
         [](LaidProperty &l) { l.property.filterExpression = l.bytes.data() + l.bytes.size(); }},
        {"unterminated last parameter", [](LaidProperty &l) { --l.property.length; }},
        {"over 100 parameters", [](LaidProperty &l) { l.property.parameterCount = 101; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one spoiled member does not carry over into the next.
        LaidProperty bad({"F", "A", "U", "x"}, {"a", "b"});
        c.spoil(bad);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_createContentFilteredTopicPolicy(
                      participant_, &failReason, nullptr, &bad.property, &policy, nullptr, nullptr,
                      nullptr, worker_),
                  0);
        EXPECT_EQ(failReason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.size(), 1u) << log.all("|");
        PRESContentFilterProperty copy{};
        // Far more room than the 12 octets laid out, so the copy can only be refused for the
        // layout and not for lack of space.
        std::vector<char> room(512);
        copy.buffer = room.data();
        copy.maximum = static_cast<uint32_t>(room.size());
        EXPECT_EQ(PRESParticipant_copyContentFilterProperty(&copy, &bad.property), 0);
    }
    EXPECT_EQ(user_.compiles.size(), compiles);

    // The copy rebases every text into its own buffer.
    PRESContentFilterProperty copy{};
    // Exactly as long as the source, which is the smallest buffer the copy accepts. Taking one
    // octet off maximum further down makes the same copy fail.
    std::vector<char> room(good.property.length);
    copy.buffer = room.data();
    copy.maximum = static_cast<uint32_t>(room.size());
    ASSERT_EQ(PRESParticipant_copyContentFilterProperty(&copy, &good.property), 1);
    EXPECT_STREQ(copy.filterExpression, "x");
    // Comparing distances from the start of each buffer shows that the pointer was moved to the
    // new buffer and keeps its place in it, here 6. A pointer left in the source would still
    // compare equal as text.
    EXPECT_EQ(copy.filterExpression - copy.buffer,
              good.property.filterExpression - good.property.buffer);
    EXPECT_EQ(copy.parameterCount, 2);
    copy.maximum -= 1;
    EXPECT_EQ(PRESParticipant_copyContentFilterProperty(&copy, &good.property), 0);
}

// Vectors made by tests/data/pres/content_filter_signatures.py.
TEST_F(ContentFilters, SignaturesAreTheMd5OfTheLaidOutProperty) {
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/content_filter_signatures.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    std::vector<std::string> seen;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> f = split(line, '\t');
        // The columns are the four texts, the parameters joined by '|', the legacy signature and
        // the signature, both in hex. A row with another number of fields stops the test before
        // any index below runs past the end.
        ASSERT_EQ(f.size(), 7u) << line;
        const std::vector<std::string> parameters =
            f[4].empty() ? std::vector<std::string>{} : split(f[4], '|');
        LaidProperty laid({f[0], f[1], f[2], f[3]}, parameters);
        PRESContentFilteredTopicPolicy policy{};
        PRESContentFilteredTopic_createFilterSignature(&laid.property, &policy);
        EXPECT_EQ(hex(policy.legacySignature), f[5]) << line;
        EXPECT_EQ(hex(policy.signature), f[6]) << line;
        seen.push_back(hex(policy.signature));
        ++rows;
    }
    // Guards against a truncated or emptied data file, with which the loop would pass having
    // checked nothing. It is also why the rows at index 1 and 2 can be compared; adding a row
    // means changing this number.
    EXPECT_EQ(rows, 6);
    // The two rows differing in one parameter differ in their signatures.
    EXPECT_NE(seen.at(1), seen.at(2));
    PRESContentFilterProperty empty{};
    PRESContentFilteredTopicPolicy policy{};
    // Filled with a nonzero pattern so that the zeros expected below must have been written by the
    // call. A property with no texts gets all-zero signatures, not the MD5 of an empty input.
    std::memset(policy.signature, 0xAB, sizeof policy.signature);
    std::memset(policy.legacySignature, 0xAB, sizeof policy.legacySignature);
    PRESContentFilteredTopic_createFilterSignature(&empty, &policy);
    const unsigned char zero[16] = {};
    EXPECT_EQ(hex(policy.signature), hex(zero));
    EXPECT_EQ(hex(policy.legacySignature), hex(zero));
}

TEST_F(ContentFilters, CreationAndItsAccessors) {
    startWithTopic();
    int failReason = 0;
    // A null class name selects the built-in MOXSQLFILTER, as the accessor below confirms.
    PRESContentFilteredTopic *cft = createFiltered("F", "x > %0", {"3"}, nullptr, &failReason);
    ASSERT_NE(cft, nullptr);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterName(cft, worker_), "MOXSQLFILTER");
    EXPECT_STREQ(PRESContentFilteredTopic_getTopicName(cft, worker_), "F");
    EXPECT_STREQ(PRESContentFilteredTopic_getTypeName(cft, worker_), "T");
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterExpression(cft, worker_), "x > %0");
    int32_t count = 0;
    char **parameters =
        PRESContentFilteredTopic_getFilterParameters(cft, &count, &failReason, worker_);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(parameters[0], "3");
    EXPECT_EQ(PRESContentFilteredTopic_getRelatedTopic(cft), topic_);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(participant_, "F", worker_), cft);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(participant_, "G", worker_), nullptr);
    PRESContentFilteredTopicPolicy policy{};
    PRESContentFilteredTopic_getContentFilterPolicy(participant_, cft, &policy, worker_);
    EXPECT_EQ(policy.doFilter, 1);
    // The context compared next is the low 32 bits of the topic's address: a topic at
    // 0x7F0012345678 would have the context 0x12345678.
    EXPECT_EQ(policy.evaluate, PRESContentFilterSQLEvaluate);
    EXPECT_EQ(policy.context,
              static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cft))));

    // A user class compiles against the related topic's type.
    PRESContentFilteredTopic *user = createFiltered("G", "y", {"a", "b"}, "U");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user_.compiles.size(), 1u);
    EXPECT_EQ(user_.compiles[0].expression, "y");
    EXPECT_EQ(user_.compiles[0].parameters, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(user_.compiles[0].typeCode,
              PRESParticipant_getTypePluginFromTopic(participant_, topic_, worker_)->typeCode);
    EXPECT_EQ(user_.compiles[0].previous, nullptr);
    EXPECT_EQ(PRESParticipant_getCFTCount(participant_, worker_), 2);
    REDACursor *iterator = PRESParticipant_getCFTIterator(participant_, &failReason, worker_);
    ASSERT_NE(iterator, nullptr);
    std::vector<PRESContentFilteredTopic *> walked;
    // A null result ends the walk both when the topics run out and on an error, so failReason has
    // to be read afterwards to tell the two apart. The iterator must be given back once the walk
    // is over.
    while (PRESContentFilteredTopic *next =
               PRESParticipant_getNextCFT(participant_, &failReason, iterator)) {
        walked.push_back(next);
    }
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    PRESParticipant_returnCFTIterator(participant_, iterator);
    EXPECT_EQ(walked.size(), 2u);
    // Each filtered topic counts as a local endpoint of its related topic, so two of them make 2
    // with no reader attached.
    EXPECT_EQ(localEndpoints(topic_), 2);
}

TEST_F(ContentFilters, FailedCreationsGiveEverythingBack) {
    growListNodePools();
    startWithTopic();
    ASSERT_NE(createFiltered("F", "x", {}, "U"), nullptr);
    const int endpoints = localEndpoints(topic_);
    const int users = classUsers("U");
    // The state taken here, with F in place, is what every failed creation must return to:
    // endpoints, users of the class, name counts and live heap blocks.
    const int64_t blocks = prestest::liveBlocks();
    // The cases fail at different points: on a name taken by a topic of the same class, on that
    // name with another class, on an unknown class, and in the compile itself. The last has the
    // most to undo, as the class has been found by then.
    const struct {
        const char *name;
        const char *className;
        int error;
        int failReason;
        const char *message;
    } cases[] = {
        {"F", "U", 0, PRES_RETURN_ALREADY_EXISTS, "ContentFilteredTopic F already exists"},
        {"F", "DDSSQL", 0, PRES_RETURN_ALREADY_EXISTS, "name 'F' is not unique"},
        {"G", "V", 0, PRES_RETURN_ERROR, "content filter type V is not registered"},
        {"G", "U", 2, 2, "content filter compile error 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Set on every pass, so that only the case with a nonzero error reaches a failing compile.
        user_.nextError = c.error;
        LogCapture log(PRESLog_setBitmaps);
        int failReason = 0;
        EXPECT_EQ(createFiltered(c.name, "x", {"p"}, c.className, &failReason), nullptr);
        EXPECT_EQ(failReason, c.failReason);
        EXPECT_EQ(log.count(c.message), 1) << log.all("|");
        EXPECT_EQ(localEndpoints(topic_), endpoints);
        EXPECT_EQ(classUsers("U"), users);
        EXPECT_EQ(stringCount("F"), 1);
        EXPECT_EQ(stringCount("G"), -1);
        EXPECT_EQ(prestest::liveBlocks(), blocks);
    }
    user_.nextError = 0;
    // The refused creation of F with DDSSQL must not leave that class with a user, or it could no
    // longer be unregistered.
    EXPECT_EQ(classUsers("DDSSQL"), 0);
}

TEST_F(ContentFilters, AttachedReadersGetEachUpdate) {
    growListNodePools();
    startWithTopic();
    PRESContentFilteredTopic *cft = createFiltered("F", "x > %0", {"1"}, "DDSSQL");
    ASSERT_NE(cft, nullptr);
    ASSERT_EQ(attach(cft, 0), 1);
    ASSERT_EQ(attach(cft, 1), 1);
    EXPECT_EQ(filteredRecord(cft).numLocalEndpoint, 2);
    ASSERT_EQ(notified_.size(), 2u);
    // The explicit length is needed because the text holds NULs: 2 + 2 + 7 + 7 + 2 = 20 octets.
    // The literal is split before the 1 because "\01" would be read as a single octal escape and
    // not as a NUL followed by the digit.
    const std::string laid("F\0A\0DDSSQL\0x > %0\0"
                           "1\0",
                           20);
    EXPECT_EQ(notified_[0].buffer, laid);

    // Equal texts in new buffers: nothing is compiled or told.
    service_.clearCalls();
    notified_.clear();
    const int64_t blocks = prestest::liveBlocks();
    int failReason = 0;
    ASSERT_EQ(PRESContentFilteredTopic_updateFilterExpression(cft, &failReason, heapText("x > %0"),
                                                              parameterArray({"1"}), 1, worker_),
              1);
    // The update takes over the heap texts and the array it is given. An unchanged block count
    // shows that it frees them even when they equal the current ones and nothing else happens.
    EXPECT_EQ(prestest::liveBlocks(), blocks);
    EXPECT_TRUE(notified_.empty());
    EXPECT_EQ(sql_.compiles.size(), 1u);

    // New parameters: one compilation, both readers told the same policy.
    void *before = filteredRecord(cft).property.mutableProperty.filterPolicy.handle;
    ASSERT_EQ(PRESContentFilteredTopic_updateFilterParameters(cft, &failReason,
                                                              parameterArray({"2"}), 1, worker_),
              1);
    ASSERT_EQ(sql_.compiles.size(), 2u);
    // DDSSQL gets no previous handle, so the old one stays whole until the new compile has
    // succeeded and is then finalized exactly once.
    EXPECT_EQ(sql_.compiles[1].previous, nullptr);
    EXPECT_EQ(sql_.finalized, std::vector<void *>{before});
    ASSERT_EQ(notified_.size(), 2u);
    // Sorted before comparing because the order in which readers are told is not part of what is
    // checked.
    std::vector<void *> readers{notified_[0].reader, notified_[1].reader};
    std::sort(readers.begin(), readers.end());
    std::vector<void *> expected{&readers_[0], &readers_[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(readers, expected);
    const PRESContentFilteredTopicPolicy &a = notified_[0].policy;
    const PRESContentFilteredTopicPolicy &b = notified_[1].policy;
    EXPECT_EQ(a.handle, sql_.compiles[1].handle);
    EXPECT_EQ(b.handle, a.handle);
    EXPECT_EQ(std::memcmp(a.signature, b.signature, 16), 0);
    // Laid out independently with the new parameter, so equal signatures prove that the update
    // signed the new texts and not the ones it replaced.
    LaidProperty now({"F", "A", "DDSSQL", "x > %0"}, {"2"});
    PRESContentFilteredTopicPolicy signed_{};
    PRESContentFilteredTopic_createFilterSignature(&now.property, &signed_);
    EXPECT_EQ(hex(a.signature), hex(signed_.signature));
    EXPECT_EQ(hex(a.legacySignature), hex(signed_.legacySignature));

    // A reader that refuses is passed over.
    service_.setResult(PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE, 0);
    notified_.clear();
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(PRESContentFilteredTopic_updateFilterExpression(
                      cft, &failReason, heapText("y > %0"), parameterArray({"2"}), 1, worker_),
                  1);
        // Both readers refuse and each refusal is logged, yet the update succeeds and the new
        // expression stays. A refusing reader does not roll the topic back, unlike a failed
        // compile.
        EXPECT_EQ(log.count("failed to update reader's filter parameters"), 2) << log.all("|");
    }
    EXPECT_EQ(notified_.size(), 2u);
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterExpression(cft, worker_), "y > %0");
    service_.setResult(PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE, 1);

    // Destroy waits for the readers, then the class goes too.
    EXPECT_EQ(PRESParticipant_destroyContentFilteredTopic(participant_, &failReason, cft, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
    EXPECT_EQ(detach(0), 1);
    // Detaching a reader that is already detached succeeds and must not lower the count again:
    // from 2, these three calls have to end at 0 and not at -1.
    EXPECT_EQ(detach(0), 1);
    EXPECT_EQ(detach(1), 1);
    EXPECT_EQ(filteredRecord(cft).numLocalEndpoint, 0);
    ASSERT_EQ(PRESParticipant_destroyContentFilteredTopic(participant_, &failReason, cft, worker_),
              1);
    EXPECT_EQ(PRESParticipant_unregisterContentFilterType(participant_, &failReason, "DDSSQL",
                                                          nullptr, worker_),
              1);
}

TEST_F(ContentFilters, FailedCompileOnUpdateKeepsTheFilter) {
    growListNodePools();
    startWithTopic();
    for (FilterDouble *filter : {&sql_, &user_}) {
        const bool named = filter == &sql_;
        SCOPED_TRACE(named ? "DDSSQL" : "U");
        const char *name = named ? "F" : "G";
        PRESContentFilteredTopic *cft =
            createFiltered(name, "x > %0", {"1"}, named ? "DDSSQL" : "U");
        ASSERT_NE(cft, nullptr);
        ASSERT_EQ(attach(cft, named ? 0 : 1), 1);
        // A copy of the record from before the update. The pointers in it are compared later, so
        // the topic must keep the very same buffers and handle and not merely equal texts.
        const PRESContentFilteredTopicRW before = filteredRecord(cft);
        // Attaching tells the reader its policy, so this is cleared to leave only what the failed
        // update sends.
        notified_.clear();
        filter->nextError = 1;
        const int64_t blocks = prestest::liveBlocks();
        int failReason = 0;
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(PRESContentFilteredTopic_updateFilterExpression(
                          cft, &failReason, heapText("bad"), parameterArray({"9"}), 1, worker_),
                      0);
            EXPECT_EQ(log.count("content filter compile error 1"), 1) << log.all("|");
        }
        filter->nextError = 0;
        EXPECT_EQ(failReason, 1);
        // The rejected expression and parameters are freed on the failure path too, so the caller
        // must not free or reuse them whatever the result.
        EXPECT_EQ(prestest::liveBlocks(), blocks);
        const PRESContentFilteredTopicRW after = filteredRecord(cft);
        EXPECT_EQ(after.filterExpression, before.filterExpression);
        EXPECT_EQ(after.parameters, before.parameters);
        EXPECT_EQ(after.parameterCount, 1);
        EXPECT_EQ(after.property.mutableProperty.filterPolicy.handle,
                  before.property.mutableProperty.filterPolicy.handle);
        EXPECT_STREQ(PRESContentFilteredTopic_getFilterExpression(cft, worker_), "x > %0");
        // The kept handle is still the topic's active filter, so finalizing it here would leave
        // the topic and its reader with a dead handle.
        EXPECT_TRUE(filter->finalized.empty());
        // The user class was handed its handle: its readers hear the kept
        // policy again.
        EXPECT_EQ(notified_.size(), named ? 0u : 1u);
        if (!named) {
            EXPECT_EQ(filter->compiles.back().previous,
                      before.property.mutableProperty.filterPolicy.handle);
        }
        EXPECT_EQ(detach(named ? 0 : 1), 1);
    }
}

TEST_F(ContentFilters, RefusedAttachmentLeavesNoTrace) {
    startWithTopic();
    PRESContentFilteredTopic *cft = createFiltered("F", "x", {}, "U");
    ASSERT_NE(cft, nullptr);
    // The same refusal that an update passes over makes an attachment fail, because the reader
    // would otherwise start without its filter.
    service_.setResult(PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE, 0);
    EXPECT_EQ(attach(cft, 0), 0);
    EXPECT_EQ(filteredRecord(cft).numLocalEndpoint, 0);
    // Neither the count nor a record linking the reader to the topic may remain. Either could
    // block the destroy below, which has to succeed without a detach.
    EXPECT_EQ(recordCount(participant_->cursors.contentFilteredGroup), 0);
    int flag = 7;
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(participant_, "F", &flag, worker_),
              nullptr);
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_destroyContentFilteredTopic(participant_, &failReason, cft, worker_),
              1);
}

TEST_F(ContentFilters, LookupDataReader) {
    startWithTopic();
    PRESContentFilteredTopic *cft = createFiltered("F", "x", {}, "U");
    ASSERT_NE(cft, nullptr);
    ASSERT_EQ(attach(cft, 2), 1);
    // The flag reports how the name matched: 0 when it is the filtered topic's own name, 1 when
    // the reader was found through the related topic's name. The type name T finds nothing and
    // sets it back to 0.
    int flag = 7;
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(participant_, "F", &flag, worker_),
              &readers_[2]);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(participant_, "A", &flag, worker_),
              &readers_[2]);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(participant_, "T", &flag, worker_),
              nullptr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(participant_, "nowhere", &flag, worker_),
              nullptr);
    EXPECT_EQ(detach(2), 1);
}

TEST_F(ContentFilters, DestroyAllEntitiesKeepsMarkedTopics) {
    startWithTopic();
    // Starts from the defaults so that every member other than the keep mark holds a valid value.
    // The topic's property is likewise read from topic_ before its own mark is set.
    PRESContentFilteredTopicProperty keep;
    PRESParticipant_getDefaultContentFilteredTopicProperty(&keep);
    keep.imutable.keepOnDestroyAll = 1;
    PRESTopicProperty keepTopic{};
    ASSERT_TRUE(PRESTopic_getProperty(topic_, &keepTopic, worker_));
    keepTopic.keepOnDestroyAll = 1;
    // K needs a related topic that survives as well, so both carry the mark. The unmarked topic A
    // goes together with the unmarked F.
    PRESTopic *keptTopic = createTopic("B", "T", prestest::kUserTopicKind, nullptr, &keepTopic);
    ASSERT_NE(keptTopic, nullptr);
    PRESContentFilteredTopic *kept = PRESParticipant_createContentFilteredTopic(
        participant_, nullptr, "K", keptTopic, "x", nullptr, 0, "U", &keep, worker_);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(createFiltered("F", "x", {}, "U"), nullptr);
    int failReason = 0;
    ASSERT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(participant_, "F", worker_), nullptr);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(participant_, "K", worker_), kept);
    EXPECT_EQ(PRESParticipant_lookupTopic(participant_, "A", worker_), nullptr);
    // The kept pair still has to be taken down by hand, the filtered topic before the topic it is
    // related to.
    ASSERT_EQ(PRESParticipant_destroyContentFilteredTopic(participant_, &failReason, kept, worker_),
              1);
    EXPECT_EQ(destroyTopic(keptTopic), 1);
}

} // namespace

namespace {

// The property of a topic fills the pool's buffer exactly; one character
// more is refused, naming the text that does not fit.
TEST_F(ContentFilters, PropertyFillsItsBufferExactly) {
    startWithTopic();
    const int size = REDAFastBufferPool_getBufferSize(participant_->contentFilterPropertyPool);
    // Leaves room for an expression of at least two characters after the 7 octets taken by the
    // names and NULs.
    ASSERT_GT(size, 8);
    // "F", "A" and "U" with their NULs, then the expression with its NUL.
    const std::string fits(static_cast<size_t>(size) - 7, 'x');
    PRESContentFilteredTopic *exact = createFiltered("F", fits.c_str(), {}, "U");
    // Creating the topic succeeds even with the oversized expression. The limit applies when a
    // reader is attached and the property has to be laid out in a pool buffer: with a size of 512,
    // an expression of 505 characters fits and one of 506 does not.
    PRESContentFilteredTopic *over = createFiltered("G", (fits + "x").c_str(), {}, "U");
    ASSERT_NE(exact, nullptr);
    ASSERT_NE(over, nullptr);
    ASSERT_EQ(attach(exact, 0), 1);
    ASSERT_EQ(notified_.size(), 1u);
    EXPECT_EQ(notified_[0].buffer.size(), static_cast<size_t>(size));
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(attach(over, 1), 0);
    EXPECT_EQ(log.count("the filter expression needs"), 1) << log.all("|");
    // The failed attachment must not leave the reader counted on the topic.
    EXPECT_EQ(filteredRecord(over).numLocalEndpoint, 0);
    EXPECT_EQ(detach(0), 1);
}

} // namespace
