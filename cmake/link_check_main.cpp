// The layer link checks' program: all it needs is the archive linked whole.
int main()
{
    return 0;
}
