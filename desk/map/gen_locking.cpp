#include "desk/map/gen_locking.h"

#include <linalg.h>

namespace deskmap {

void TGenLocking::ClearPairs() {
    Pairs.clear();
    CoefX.clear();
}

void TGenLocking::AddPoint(long double x, long double y, long double latitude, long double longitude) {
    Pairs.push_back({x, y, latitude, longitude});
}

void TGenLocking::FitForward() {
    Fit(&TLockingPair::Latitude, &TLockingPair::Longitude, &TLockingPair::X, &TLockingPair::Y, CoefX, CoefY);
}

void TGenLocking::FitReverse() {
    Fit(&TLockingPair::X, &TLockingPair::Y, &TLockingPair::Latitude, &TLockingPair::Longitude,
        CoefLatitude, CoefLongitude);
}

void TGenLocking::Fit(long double TLockingPair::*u, long double TLockingPair::*v,
                      long double TLockingPair::*qa, long double TLockingPair::*qb,
                      std::vector<long double>& ca, std::vector<long double>& cb) const {
    const int n = PairCount();
    // Rows 1..3 are always needed; past six pairs the rows of the missing
    // basis functions are zero and the matrix is singular.
    if (n < 3 || n > 6) return;
    // Rows are basis functions, columns pairs (0-based here: row b holds
    // basis b + 1).
    alglib::real_2d_array m;
    m.setlength(n, n);
    for (int b = 0; b < n; ++b)
        for (int j = 0; j < n; ++j) m[b][j] = 0.0;
    for (int j = 0; j < n; ++j) {
        const long double pu = Pairs[j].*u;
        const long double pv = Pairs[j].*v;
        const long double basis[6] = {1.0L, pu, pv, pu * pu, pu * pv, pv * pv};
        for (int b = 0; b < n; ++b) m[b][j] = static_cast<double>(basis[b]);
    }
    alglib::ae_int_t info = 0;
    alglib::matinvreport rep;
    try {
        alglib::rmatrixinverse(m, n, info, rep);
    } catch (const alglib::ap_error&) {
        return;
    }
    if (info != 1) return;
    // c = q * M^-1, accumulated in extended precision.
    std::vector<long double> a(n + 1, 0.0L), b(n + 1, 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const long double inv = m[j][i];
            a[i + 1] += (Pairs[j].*qa) * inv;
            b[i + 1] += (Pairs[j].*qb) * inv;
        }
    ca = std::move(a);
    cb = std::move(b);
}

}  // namespace deskmap
