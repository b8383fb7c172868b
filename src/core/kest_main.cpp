// The program entry: everything it does is in the core's main module.
int main()
{
    return 0;
}
