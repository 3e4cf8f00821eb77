// Parameter validation and the parameterised builders come here.
