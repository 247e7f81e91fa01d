// The calibration fit of a map picture: exact polynomial fits through the
// calibration pairs, from (latitude, longitude) to picture (X, Y) and back.
//
// With n pairs (3..6) the first n basis functions 1, u, v, u*u, u*v, v*v
// are used; a successful fit leaves n + 1 coefficients, entry 0 unused and
// 0.  A fit that cannot be made (fewer than three pairs, more than six, or
// a matrix the inversion reports singular) leaves its two arrays as they
// were; an empty array means no fit of that direction has succeeded.
#pragma once

#include <vector>

namespace deskmap {

struct TLockingPair {
    long double X = 0;
    long double Y = 0;
    long double Latitude = 0;
    long double Longitude = 0;
};

class TGenLocking {
public:
    std::vector<TLockingPair> Pairs;
    std::vector<long double> CoefX;
    std::vector<long double> CoefY;
    std::vector<long double> CoefLatitude;
    std::vector<long double> CoefLongitude;

    int PairCount() const { return static_cast<int>(Pairs.size()); }
    // Empties the pairs and CoefX; the other three arrays keep their values.
    void ClearPairs();
    void AddPoint(long double x, long double y, long double latitude, long double longitude);
    void FitForward();
    void FitReverse();

private:
    // Solves the fits of qa and qb over the inputs u and v of every pair.
    void Fit(long double TLockingPair::*u, long double TLockingPair::*v,
             long double TLockingPair::*qa, long double TLockingPair::*qb,
             std::vector<long double>& ca, std::vector<long double>& cb) const;
};

}  // namespace deskmap
