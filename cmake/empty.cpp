// Keeps a subsystem library non-empty until its first module arrives.
