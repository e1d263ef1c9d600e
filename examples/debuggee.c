/* The program that examples/tarnwick_client.py debugs: it stops at the marked line. */
#include <stdio.h>

static int sum_up_to(int limit)
{
    int sum = 0;
    for (int n = 1; n <= limit; ++n)
        sum += n;
    return sum; /* stop here */
}

int main(void)
{
    int total = sum_up_to(4);
    printf("sum is %d\n", total);
    return total == 10 ? 0 : 1;
}
