#include "ui/kvSvgUtils.h"

double CubicBezierPoint(double P0, double P1, double P2, double P3, double T) {
  const double U = 1.0 - T;
  const double K = 3.0 * T;
  return P3 * (T * T * T) + (P2 * (K * T) + (P1 * K + P0 * U) * U) * U;
}

double CubicBezierPoint(float P0, float P1, float P2, float P3, double T) {
  return CubicBezierPoint(double(P0), double(P1), double(P2), double(P3), T);
}

double QuadraticBezierPoint(double P0, double P1, double P2, double T) {
  return (P0 - 2.0 * P1 + P2) * T * T - 2.0 * T * (P0 - P1) + P0;
}
