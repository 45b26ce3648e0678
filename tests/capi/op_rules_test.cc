// The operation codes: the words that name them and the dispatcher that
// hands a run-time code to a kernel as a compile-time constant.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "expr/parse_tree.h"
#include "ops/op_rules.h"

namespace {

// The constants the dispatcher delivers for code, in order.
template <class List, int OTHER = 0>
std::vector<int> Delivered(int code) {
    std::vector<int> got;
    orvex::DispatchCode<List, OTHER>(code, [&](auto c) { got.push_back(decltype(c)::value); });
    return got;
}

TEST(OpRules, EachCodeIsDeliveredOnceAsItselfAndAnyOtherAsTheFallback) {
    for (int code : {'c', '+', '-', '*', '/'}) EXPECT_EQ(Delivered<orvex::OpCodes>(code), std::vector<int>{code});
    for (int code : {'<', 'l', '>', 'g', '=', '!'})
        EXPECT_EQ(Delivered<orvex::CompareCodes>(code), std::vector<int>{code});
    EXPECT_EQ(Delivered<orvex::OpCodes>('x'), std::vector<int>{0});
    EXPECT_EQ(Delivered<orvex::CompareCodes>('c'), std::vector<int>{0});
    using Positions = orvex::CodeList<0, 1, 2>;
    EXPECT_EQ((Delivered<Positions, -1>(0)), std::vector<int>{0});
    EXPECT_EQ((Delivered<Positions, -1>(3)), std::vector<int>{-1});
}

TEST(OpRules, AssignmentWordsGiveTheObjectCommandsCodes) {
    const int want[] = {'c', '+', '-', '*', '/'};
    int n = 0;
    for (; orvex::assignOpList[n]; n++) EXPECT_EQ(orvex::AssignCode(orvex::assignOpList[n]), want[n]);
    EXPECT_EQ(n, 5);
}

TEST(OpRules, ZeroDivisorLeavesTheElementWhateverItIs) {
    for (double x : {3.0, -7.5, 1e308, HUGE_VAL}) {
        EXPECT_EQ(orvex::Combine<'/'>(x, 0.0), x);
        EXPECT_EQ(orvex::Combine<'/'>(x, -0.0), x);
        EXPECT_EQ(orvex::CombineWith('/', x, 0.0), x);
    }
    EXPECT_EQ(orvex::Combine<'/'>(3.0, 2.0), 1.5);
    EXPECT_EQ(orvex::CombineWith('x', 3.0, 2.0), 3.0);  // an unknown code leaves the element
}

}  // namespace
