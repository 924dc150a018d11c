// Placeholder until the bridge sources land.
