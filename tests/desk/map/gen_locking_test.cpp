/*
 * Checks fits that tie picture positions to latitude and longitude from three to six point pairs.
 * Fitted builds an object, adds the pairs and runs both fits; Evaluate then turns a coefficient
 * array back into a value. CoefX and CoefY are polynomials in latitude and longitude, CoefLatitude
 * and CoefLongitude polynomials in X and Y. The remaining tests pin what a refused fit and
 * ClearPairs leave in those arrays.
 */
#include "desk/map/gen_locking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using deskmap::TGenLocking;
using deskmap::TLockingPair;

// Sums one term per coefficient, so the length of c sets the form: four entries give a plane,
// seven add the squares and the product. The sum starts at index 1 because entry 0 belongs to no
// term. c may hold at most seven entries, the size of basis.
long double Evaluate(const std::vector<long double>& c, long double u, long double v) {
    const long double basis[7] = {0, 1, u, v, u * u, u * v, v * v};
    long double s = 0;
    for (size_t k = 1; k < c.size(); ++k) s += c[k] * basis[k];
    return s;
}

TGenLocking Fitted(const std::vector<TLockingPair>& pairs) {
    TGenLocking g;
    g.ClearPairs();
    for (const TLockingPair& p : pairs) g.AddPoint(p.X, p.Y, p.Latitude, p.Longitude);
    g.FitForward();
    g.FitReverse();
    return g;
}

void ExpectNear(const std::vector<long double>& got, const std::vector<long double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(static_cast<double>(got[i]), static_cast<double>(want[i]), 1e-6) << i;
}

TEST(GenLocking, ThreePairsGiveThePlaneThroughThem) {
    // Latitude 50 to 51 moves X from 0 to 100, so X = -5000 + 100 * latitude, and longitude plays
    // no part. The reverse is latitude = 50 + 0.01 * X.
    const TGenLocking g = Fitted({{0, 0, 50, 30}, {100, 0, 51, 30}, {0, 100, 50, 31}});
    ExpectNear(g.CoefX, {0, -5000, 100, 0});
    ExpectNear(g.CoefY, {0, -3000, 0, 100});
    ExpectNear(g.CoefLatitude, {0, 50, 0.01L, 0});
    ExpectNear(g.CoefLongitude, {0, 30, 0, 0.01L});
    EXPECT_EQ(g.CoefX[0], 0.0L);
}

// Every size the fit supports reproduces each pair exactly, both ways.
TEST(GenLocking, FitsPassThroughEveryPair) {
    const std::vector<TLockingPair> all = {{10, 20, 55.1L, 37.2L},  {400, 30, 55.3L, 37.25L},
                                           {50, 300, 55.12L, 37.6L}, {420, 310, 55.35L, 37.7L},
                                           {200, 150, 55.2L, 37.4L}, {90, 260, 55.05L, 37.55L}};
    for (size_t n = 3; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const std::vector<TLockingPair> pairs(all.begin(), all.begin() + n);
        const TGenLocking g = Fitted(pairs);
        // One coefficient per pair plus the unused entry 0, so three pairs give four entries and
        // six give seven.
        ASSERT_EQ(g.CoefX.size(), n + 1);
        ASSERT_EQ(g.CoefLatitude.size(), n + 1);
        for (const TLockingPair& p : pairs) {
            EXPECT_NEAR(static_cast<double>(Evaluate(g.CoefX, p.Latitude, p.Longitude)), static_cast<double>(p.X), 1e-3);
            EXPECT_NEAR(static_cast<double>(Evaluate(g.CoefY, p.Latitude, p.Longitude)), static_cast<double>(p.Y), 1e-3);
            EXPECT_NEAR(static_cast<double>(Evaluate(g.CoefLatitude, p.X, p.Y)), static_cast<double>(p.Latitude), 1e-7);
            EXPECT_NEAR(static_cast<double>(Evaluate(g.CoefLongitude, p.X, p.Y)), static_cast<double>(p.Longitude), 1e-7);
        }
    }
}

// Fits that cannot be made leave the arrays of a new object empty.
TEST(GenLocking, FitsThatFailChangeNothing) {
    struct Case {
        const char* name;
        std::vector<TLockingPair> pairs;
    };
    // Two pairs are too few for a plane and seven exceed the six terms; a repeated point gives two
    // identical equations, which leaves three unknowns undetermined.
    const std::vector<Case> cases = {
        {"no pairs", {}},
        {"two pairs", {{0, 0, 50, 30}, {100, 0, 51, 30}}},
        {"seven pairs",
         {{0, 0, 50, 30}, {100, 0, 51, 30}, {0, 100, 50, 31}, {100, 100, 51, 31}, {50, 50, 50.5L, 30.5L},
          {20, 70, 50.2L, 30.7L}, {70, 20, 50.7L, 30.2L}}},
        {"a repeated point", {{0, 0, 50, 30}, {0, 0, 50, 30}, {0, 100, 50, 31}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TGenLocking g = Fitted(c.pairs);
        EXPECT_TRUE(g.CoefX.empty());
        EXPECT_TRUE(g.CoefY.empty());
        EXPECT_TRUE(g.CoefLatitude.empty());
        EXPECT_TRUE(g.CoefLongitude.empty());
    }
}

TEST(GenLocking, FailedFitKeepsThePreviousCoefficients) {
    TGenLocking g = Fitted({{0, 0, 50, 30}, {100, 0, 51, 30}, {0, 100, 50, 31}});
    const auto x = g.CoefX, lat = g.CoefLatitude;
    // With the three pairs already held this makes seven, a count the fit refuses, so the arrays
    // must still equal the copies taken above.
    for (int i = 0; i < 4; ++i) g.AddPoint(10 * i, 20 * i + 5, 50.1L * i, 30.3L + i);  // seven pairs
    g.FitForward();
    g.FitReverse();
    EXPECT_EQ(g.CoefX, x);
    EXPECT_EQ(g.CoefLatitude, lat);
}

TEST(GenLocking, ClearPairsEmptiesOnlyPairsAndCoefX) {
    TGenLocking g = Fitted({{0, 0, 50, 30}, {100, 0, 51, 30}, {0, 100, 50, 31}});
    const auto y = g.CoefY, lat = g.CoefLatitude, lon = g.CoefLongitude;
    g.ClearPairs();
    EXPECT_EQ(g.PairCount(), 0);
    EXPECT_TRUE(g.CoefX.empty());
    EXPECT_EQ(g.CoefY, y);
    EXPECT_EQ(g.CoefLatitude, lat);
    EXPECT_EQ(g.CoefLongitude, lon);
}

}  // namespace
