// Inline lists and trees: linking, unlinking, moves and tree navigation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reda/reda_inlineList.h"

namespace {

// The node has to stay the first member: itemOf turns a node address straight into an item
// address.
struct Item {
    REDAInlineListNode node;
    char name;
};

Item *itemOf(REDAInlineListNode *node) {
    return reinterpret_cast<Item *>(node);
}

// Names in order, with every invariant of the list checked on the way.
std::string names(const REDAInlineList &list) {
    std::string out;
    // The first node points back at the sentinel inside the list, not at null, so the walk starts
    // its comparison there.
    const REDAInlineListNode *prev = &list.sentinel;
    int count = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr; n = n->next) {
        EXPECT_EQ(n->list, &list);
        EXPECT_EQ(n->prev, prev);
        out += itemOf(n)->name;
        prev = n;
        ++count;
    }
    EXPECT_EQ(count, list.size);
    // An empty list has a null tail; otherwise the tail is the last node the walk reached.
    EXPECT_EQ(list.tail, list.sentinel.next == nullptr ? nullptr : prev);
    return out;
}

class InlineList : public ::testing::Test {
  protected:
    // Everything is rebuilt from scratch, nodes included, so a test may call this again to start
    // over in the middle of its body.
    void SetUp() override {
        REDAInlineList_initialize(&from_);
        REDAInlineList_initialize(&to_);
        for (int i = 0; i < 5; ++i) {
            items_[i] = Item{REDA_INLINE_LIST_NODE_INITIALIZER, static_cast<char>('a' + i)};
        }
        x_ = Item{REDA_INLINE_LIST_NODE_INITIALIZER, 'x'};
    }
    // Puts the first n items, at most five, into from_ in the order a, b, c and so on, and the
    // lone x into to_. The nodes must be unlinked, so it can run once per SetUp.
    void fill(int n) {
        for (int i = 0; i < n; ++i) {
            REDAInlineList_addNodeToBackEA(&from_, &items_[i].node);
        }
        REDAInlineList_addNodeToBackEA(&to_, &x_.node);
    }
    REDAInlineList from_;
    REDAInlineList to_;
    Item items_[5];
    Item x_;
};

TEST_F(InlineList, RemovingKeepsHeadTailAndSentinelRight) {
    REDAInlineList_addNodeToBackEA(&from_, &items_[0].node);
    REDAInlineList_removeNodeEA(&from_, &items_[0].node);
    EXPECT_EQ(REDAInlineList_getFirst(&from_), nullptr);
    EXPECT_EQ(REDAInlineList_getLast(&from_), nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&from_), 0);
    // Removal clears the node's three links, which is why the same node can be added again below
    // without being initialised anew.
    EXPECT_EQ(items_[0].node.list, nullptr);
    EXPECT_EQ(items_[0].node.next, nullptr);
    EXPECT_EQ(items_[0].node.prev, nullptr);

    REDAInlineList_addNodeToBackEA(&from_, &items_[0].node);
    REDAInlineList_addNodeToBackEA(&from_, &items_[1].node);
    // Removing the last node has to move the tail back to a. Removing the first one, further down,
    // has to make b point back at the sentinel.
    REDAInlineList_removeNodeEA(&from_, &items_[1].node);
    EXPECT_EQ(names(from_), "a");
    REDAInlineList_addNodeToBackEA(&from_, &items_[1].node);
    REDAInlineList_removeNodeEA(&from_, &items_[0].node);
    EXPECT_EQ(names(from_), "b");
    EXPECT_EQ(items_[1].node.prev, &from_.sentinel);

    // Inserting before the first node makes c the new head. With d then put in front and e
    // inserted before b, the order grows from "cb" to "dcb" to "dceb".
    REDAInlineList_addNodeBeforeEA(&from_, &items_[2].node, &items_[1].node);
    EXPECT_EQ(names(from_), "cb");
    REDAInlineList_addNodeToFrontEA(&from_, &items_[3].node);
    REDAInlineList_addNodeBeforeEA(&from_, &items_[4].node, &items_[1].node);
    EXPECT_EQ(names(from_), "dceb");
    // A backward walk stops at the list itself.
    std::string back;
    // A forward walk ends at null, but a backward one ends at the sentinel. The sentinel lies at
    // the start of the list, so its address equals that of the list and can serve as the end mark.
    for (REDAInlineListNode *n = REDAInlineList_getLast(&from_);
         n != reinterpret_cast<REDAInlineListNode *>(&from_); n = REDAInlineListNode_getPrev(n)) {
        back += itemOf(n)->name;
    }
    EXPECT_EQ(back, "becd");
}

// The outcome is that of taking nodes from the front of the source one by one and pushing each to
// the front of the target: x, ax, bax, cbax.
TEST_F(InlineList, MoveAllReversesInFront) {
    fill(3);
    REDAInlineList_moveAllNodesToListFront(&to_, &from_);
    EXPECT_EQ(names(to_), "cbax");
    EXPECT_EQ(names(from_), "");
}

TEST_F(InlineList, MoveFrontNodesKeepsOrderAndTakesTheCountAsUnsigned) {
    // The count is an upper limit: 5 moves the three nodes there are. Read as unsigned, -1 becomes
    // the largest count and empties the source, while 0 moves nothing.
    struct Case {
        int count;
        const char *to;
        const char *from;
    } cases[] = {{2, "xab", "c"}, {5, "xabc", ""}, {-1, "xabc", ""}, {0, "x", "abc"}};
    for (const Case &c : cases) {
        // The cases share one test body, so both lists and the nodes must be reset by hand before
        // they are filled again.
        SetUp();
        fill(3);
        REDAInlineList_moveFrontNodesToList(&to_, &from_, c.count);
        EXPECT_EQ(names(to_), c.to) << c.count;
        EXPECT_EQ(names(from_), c.from) << c.count;
    }
}

TEST_F(InlineList, MoveOneNodeReturnsItsOldSuccessor) {
    fill(3);
    // The result is the node that followed in the source list. The moved node's own next now
    // belongs to the target, so a loop that moves nodes while walking needs this value to go on.
    REDAInlineListNode *next = REDAInlineList_moveNodeToList(&to_, &from_, &items_[1].node);
    EXPECT_EQ(next, &items_[2].node);
    EXPECT_EQ(names(to_), "xb");
    next = REDAInlineList_moveNodeToListFront(&to_, &from_, &items_[2].node);
    // By now c is the last node of the source, so there is no successor to return.
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(names(to_), "cxb");
    EXPECT_EQ(names(from_), "a");
    // A list from the heap arrives already initialised and empty, and is given back with the
    // matching delete.
    REDAInlineList *heapList = REDAInlineList_new();
    ASSERT_NE(heapList, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(heapList), 0);
    REDAInlineList_delete(heapList);
}

TEST(InlineTree, ChildrenSiblingsAndParents) {
    REDAInlineTree root;
    REDAInlineTree a;
    REDAInlineTree b;
    // Each tree node must be initialised before it is linked or queried; a lone node is both leaf
    // and top.
    REDAInlineTree_init(&root);
    REDAInlineTree_init(&a);
    REDAInlineTree_init(&b);
    EXPECT_TRUE(REDAInlineTree_isLeaf(&root));
    // Children are appended at the back, so a stays the first child and b becomes its next
    // sibling.
    REDAInlineTree_addChildEA(&root, &a);
    REDAInlineTree_addChildEA(&root, &b);
    EXPECT_EQ(REDAInlineTree_getFirstChild(&root), &a);
    EXPECT_EQ(REDAInlineTree_getNextSibling(&a), &b);
    EXPECT_EQ(REDAInlineTree_getNextSibling(&b), nullptr);
    EXPECT_EQ(REDAInlineTree_getParent(&a), &root);
    // The root answers null for its parent, which agrees with isTop.
    EXPECT_EQ(REDAInlineTree_getParent(&root), nullptr);
    EXPECT_TRUE(REDAInlineTree_isTop(&root));
    EXPECT_FALSE(REDAInlineTree_isLeaf(&root));
    EXPECT_TRUE(REDAInlineTree_isLeaf(&a));
    EXPECT_FALSE(REDAInlineTree_isTop(&a));
    EXPECT_EQ(REDAInlineTree_getChildCount(&root), 2);
    // Removing the first child makes its sibling b the first, and the parent's count drops with
    // it.
    REDAInlineTree_removeChildEA(&root, &a);
    EXPECT_EQ(REDAInlineTree_getFirstChild(&root), &b);
    EXPECT_EQ(REDAInlineTree_getChildCount(&root), 1);
}

} // namespace
