// Removed once the backend lands.
