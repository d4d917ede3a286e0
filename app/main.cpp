#include <cstdio>

int main() {
    std::puts("Die Oberfläche von Wanderkiste ist noch nicht gebaut.");
    return 0;
}
