// A program with references to stop at: to an integer, to a structure and to a pointer.
#include <cstdio>

struct Point {
  int x;
  int y;
};

int numbers[3] = {7, 8, 9};

static int Sum(int& count, Point& point, int*& cursor) {
  return count + point.x + point.y + cursor[1]; /* references in scope */
}

int main() {
  int count = 5;
  Point point{1, 2};
  int* cursor = numbers;
  std::printf("%d\n", Sum(count, point, cursor));
  return 0;
}
