ha_pair
