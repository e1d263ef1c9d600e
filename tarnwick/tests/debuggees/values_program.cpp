// Values that the C debuggees lack: references to an integer, to a structure and to a pointer,
// and a text longer than LLDB summarises by default.
#include <cstdio>
#include <cstring>

struct Point {
  int x;
  int y;
};

int numbers[3] = {7, 8, 9};
char long_text[3000];

static int Sum(int& count, Point& point, int*& cursor) {
  return count + point.x + point.y + cursor[1]; /* references in scope */
}

int main() {
  std::memset(long_text, 'a', sizeof(long_text) - 1);
  int count = 5;
  Point point{1, 2};
  int* cursor = numbers;
  std::printf("%d\n", Sum(count, point, cursor));
  return 0;
}
