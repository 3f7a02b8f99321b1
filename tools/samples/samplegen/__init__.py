"""Sample identity documents with ground truth, for tests and benchmarks."""
